#pragma once
// What the conversion tools (GIF, compress/convert, video to audio) share:
// the ffmpeg error detail, name parts of an input path, the output folder and
// ffmpeg found before a run, and progress percentages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/tool_run.h"
#include "utils/output_files.h"

namespace vantrel {

inline constexpr size_t kErrorDetailChars = 1600;
inline constexpr const char* kNoFfmpegDetail = "FFmpeg 未返回详细错误";

// ffmpeg's error output trimmed and cut to its first 1600 characters (scalar
// values, never inside a UTF-8 sequence); "FFmpeg 未返回详细错误" when empty.
std::string ffmpeg_error_detail(std::string_view stderr_text);

// The last component as text; `fallback` when there is none or it is not
// valid UTF-8.
std::string file_name_text(const std::filesystem::path& p, const std::string& fallback);
// The last component without its last extension (".mp4" is all stem, "..mp4"
// gives "."); `fallback` when there is none or it is not valid UTF-8.
std::string file_stem_text(const std::filesystem::path& p, const std::string& fallback);
// The paths in their first order, each file once: two spellings of one file
// (a doubled slash, a "." or "..", a link) count as one; blank texts are
// dropped when skip_blank.
std::vector<std::string> distinct_input_paths(const std::vector<std::string>& paths, bool skip_blank);

// The parent folder as text, "" when there is none.
std::string parent_text(const std::filesystem::path& p);

// The output folder as given: AppError (message) when it is not absolute or
// something other than a folder stands there; a missing one is accepted.
std::filesystem::path check_output_dir(const std::string& dir);

// How a tool refuses an output folder or a missing ffmpeg, in its own words.
struct ToolSetupRules {
    // The folder as a path, or AppError (message).
    std::filesystem::path (*check_output_dir)(const std::string& dir);
    const char* no_ffmpeg;
    // How a folder that takes no file is refused.
    FolderWords words = FolderWords::Chinese;
};

struct ToolSetup {
    std::filesystem::path output_dir;
    std::filesystem::path ffmpeg;
};
// Before a tool's first run: the output folder checked, made and seen to take
// a file (require_folder_takes_files), then ffmpeg found.
ToolSetup prepare_tool(const std::string& output_dir, const std::filesystem::path& root, const ToolSetupRules& rules);

// A file's progress in percent from the time ffmpeg has written: 98 for the
// whole length (a non-positive one counts as 1 ms), held within 1..99.
inline constexpr sidecar::PercentFormula kFilePercent{.scale = 98, .low = 1, .high = 99, .least_whole = 1};

// A file's size; AppError (io) when it cannot be read.
int64_t file_size_of(const std::filesystem::path& p);

} // namespace vantrel
