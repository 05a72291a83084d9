#pragma once
// The registry of running cancellable jobs, and the hold a job keeps on its
// entry while it runs.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "utils/cancel.h"

namespace vantrel {

// Running cancellable jobs by id. Each job enters its own flag and leaves
// with it, so a job never takes out a newer job that reused its id.
class JobRegistry {
public:
    // An earlier job under the same id is told to stop, then replaced.
    void enter(const std::string& id, const CancelFlag& flag);
    // A fresh flag under id, or none while a job runs under it (left untouched).
    std::optional<CancelFlag> insert_if_absent(const std::string& id);
    // Raises the flag of the job under id; false when none is registered.
    bool signal(const std::string& id);
    // Removes the entry under id only while it is still this flag.
    void leave(const std::string& id, const CancelFlag& flag);
    // Removes the entry under id, whichever flag it holds.
    void remove(const std::string& id);
    bool contains(const std::string& id);

private:
    std::mutex mutex_;
    std::map<std::string, CancelFlag> jobs_;
};

// A registered job: its id and flag held together, the entry given up when
// the holder goes, on every path out of the job.
class RegisteredJob {
public:
    RegisteredJob(JobRegistry& registry, std::string id, CancelFlag flag)
        : registry_(&registry), id_(std::move(id)), flag_(std::move(flag)) {}
    RegisteredJob(RegisteredJob&& o) noexcept
        : registry_(std::exchange(o.registry_, nullptr)), id_(std::move(o.id_)), flag_(std::move(o.flag_)) {}
    RegisteredJob(const RegisteredJob&) = delete;
    RegisteredJob& operator=(const RegisteredJob&) = delete;
    RegisteredJob& operator=(RegisteredJob&&) = delete;
    ~RegisteredJob() {
        if (!registry_) return;
        try {
            registry_->leave(id_, flag_);
        } catch (const std::system_error&) {} // a lock that cannot be taken
    }
    const std::string& id() const { return id_; }
    const CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return flag_->load(); }

private:
    JobRegistry* registry_;
    std::string id_;
    CancelFlag flag_;
};

} // namespace vantrel
