/*
 * Binds the head record to JSON and builds the starting record of a new project.
 */
#include "records/project.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(Project, "Project") {
    return {
        field<&Project::id>("id"),
        field<&Project::name>("name"),
        field<&Project::description>("description"),
        field<&Project::aspect_ratio>("aspect_ratio"),
        field<&Project::width>("width"),
        field<&Project::height>("height"),
        field<&Project::fps>("fps"),
        field<&Project::output_dir>("output_dir"),
        field<&Project::created_at>("created_at"),
        field<&Project::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(Project, project)

Project new_project(std::string id, std::string now) {
    Project p;
    p.id = std::move(id);
    p.name = kNewProjectName;
    p.aspect_ratio = kNewProjectAspectRatio;
    // 1080 by 1920 is 9:16 (both sides divided by 120), so ratio, width and height have to change
    // together.
    p.width = kNewProjectWidth;
    p.height = kNewProjectHeight;
    p.fps = kNewProjectFps;
    // Copied first, because the move on the next line leaves now with unspecified content.
    p.created_at = now;
    p.updated_at = std::move(now);
    return p;
}

} // namespace vantrel::records
