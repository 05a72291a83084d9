#pragma once
// The head record of a project.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace vantrel::records {

struct Project {
    std::string id;
    std::string name;
    std::string description;
    std::string aspect_ratio;
    int64_t width = 0;
    int64_t height = 0;
    int64_t fps = 0;
    std::string output_dir; // empty: not set
    std::string created_at;
    std::string updated_at;

    bool operator==(const Project&) const = default;
};

inline constexpr std::string_view kNewProjectName = "BelquorVantrel项目";
inline constexpr std::string_view kNewProjectAspectRatio = "9:16";
inline constexpr int64_t kNewProjectWidth = 1080;
inline constexpr int64_t kNewProjectHeight = 1920;
inline constexpr int64_t kNewProjectFps = 30;

// A new project as the store creates it: both time stamps `now`.
Project new_project(std::string id, std::string now);

VANTREL_RECORD_IO_DECLARE(Project, project)

} // namespace vantrel::records
