#pragma once
// Where a finished video goes and what it is called.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "records/records.h"

namespace vantrel::render {

// A stem of at most this many bytes still fits "_9999.mp4" and "_<uuid>.mp4"
// in a 255-byte file name.
inline constexpr size_t kNumberedStemBytes = 214;

// The project's template filled for the plan, cleaned, ending in ".mp4" (any
// case); at most 255 bytes. Reads the local clock.
std::string format_output_name(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan);

// The requested folder, else the settings', else the project's (the first
// that is not blank, untrimmed), which must start with "/"; else
// projects/<id>/outputs. Throws AppError "输出目录必须是绝对路径".
std::filesystem::path resolve_output_dir(const AppState& state, const records::ProjectSnapshot& snapshot,
                                         const std::optional<std::string>& requested);

// folder/name when nothing is there, else the first free stem_001.mp4 …
// stem_9999.mp4, else stem_<uuid>.mp4. Only looks; reserves nothing.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, const std::string& name);

// The longest prefix of at most max_bytes that ends on a UTF-8 boundary.
std::string_view cut_utf8_bytes(std::string_view text, size_t max_bytes);

} // namespace vantrel::render
