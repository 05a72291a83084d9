#pragma once
// The one managed state every command can read; nothing in it changes after
// the setup hook but the registries and the session start behind its pointers.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_paths.h"
#include "app/job_registry.h"

namespace vantrel {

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
    std::shared_ptr<JobRegistry> fixed_audio_jobs = std::make_shared<JobRegistry>();
    // By project id: one render queue run per project.
    std::shared_ptr<JobRegistry> render_queue_runs = std::make_shared<JobRegistry>();
    std::shared_ptr<SessionStart> session_start = std::make_shared<SessionStart>();
};

AppState make_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
