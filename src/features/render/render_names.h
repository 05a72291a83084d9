#pragma once
// Where a finished video goes and what it is called.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "records/records.h"

namespace vantrel::render {

// The project's template filled for the plan, cleaned, ending in ".mp4" (any
// case); at most 255 bytes. A name too long cuts its free texts (project name,
// title, shot names) rather than the date and index, leaving room for the
// number of a taken name. Reads the local clock.
std::string format_output_name(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan);

// The requested folder, else the settings', else the project's (the first
// that is not blank, untrimmed), which must start with "/"; else
// projects/<id>/outputs. Throws AppError "输出目录必须是绝对路径".
std::filesystem::path resolve_output_dir(const AppState& state, const records::ProjectSnapshot& snapshot,
                                         const std::optional<std::string>& requested);

// folder/name when nothing (a dangling link included) is there, else the
// first free stem_001.mp4 … stem_9999.mp4, else stem_<uuid>.mp4, each fitted
// into one file name. Only looks; reserves nothing.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, const std::string& name);

} // namespace vantrel::render
