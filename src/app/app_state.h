#pragma once
// The one managed state every command can read. Only the contents of the two
// job registries change after the setup hook.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_paths.h"

namespace vantrel {

// A cancel flag shared between a running job and whoever may cancel it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

class JobRegistry {
public:
    void insert(const std::string& id, CancelFlag flag) {
        std::lock_guard lock(mu_);
        jobs_[id] = std::move(flag);
    }
    void erase(const std::string& id) {
        std::lock_guard lock(mu_);
        jobs_.erase(id);
    }
    // Raises the job's flag; false when no such job is registered.
    bool cancel(const std::string& id) {
        std::lock_guard lock(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return false;
        it->second->store(true);
        return true;
    }
    size_t size() const {
        std::lock_guard lock(mu_);
        return jobs_.size();
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, CancelFlag> jobs_;
};

struct AppState {
    AppPaths paths;
    std::filesystem::path root_dir;
    std::filesystem::path database_path;
    std::optional<std::filesystem::path> resource_dir;
    std::shared_ptr<JobRegistry> link_extract_jobs = std::make_shared<JobRegistry>();
    std::shared_ptr<JobRegistry> video_to_audio_jobs = std::make_shared<JobRegistry>();
};

AppState make_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
