#pragma once
// The one managed state every command can read; nothing in it changes after
// the setup hook but the registries and the session start behind its pointers.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_paths.h"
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
    bool contains(const std::string& id);

private:
    std::mutex mutex_;
    std::map<std::string, CancelFlag> jobs_;
};

// What belongs to a start of the app rather than to a page load.
struct SessionStart {
    std::mutex mutex;
    bool begun = false; // the fresh project session of this start has been made
};

struct AppState {
    AppPaths paths;
    std::filesystem::path root_dir;
    std::filesystem::path database_path;
    std::optional<std::filesystem::path> resource_dir;
    std::shared_ptr<JobRegistry> link_extract_jobs = std::make_shared<JobRegistry>();
    std::shared_ptr<JobRegistry> video_to_audio_jobs = std::make_shared<JobRegistry>();
    std::shared_ptr<SessionStart> session_start = std::make_shared<SessionStart>();
};

AppState make_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
