#pragma once
// Running jobs by id, each with the cancel flag it watches. One lock guards
// the map and is held only for a lookup, an insertion or a removal.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "utils/cancel.h"

namespace vantrel {

class JobRegistry {
public:
    // A fresh flag under id, or none when the id is already running.
    std::optional<CancelFlag> insert_if_absent(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, inserted] = jobs_.try_emplace(id, nullptr);
        if (!inserted) return std::nullopt;
        it->second = make_cancel_flag();
        return it->second;
    }
    // Raises the flag of a running id; false when none runs under it.
    bool cancel(const std::string& id) {
        CancelFlag flag;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = jobs_.find(id);
            if (it == jobs_.end()) return false;
            flag = it->second;
        }
        flag->store(true);
        return true;
    }
    void remove(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.erase(id);
    }
    bool contains(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.count(id) != 0;
    }

private:
    std::mutex mutex_;
    std::map<std::string, CancelFlag> jobs_;
};

// A registered job: its id and flag held together, the entry removed when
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
        if (registry_) registry_->remove(id_);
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
