#pragma once
// What the conversion tools (GIF, compress/convert, video to audio) share:
// the ffmpeg error detail, name parts of an input path and the progress lines
// of an ffmpeg run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Creates the folder and its parents; AppError (io) on failure.
void create_output_folder(const std::filesystem::path& dir);

// Removes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& p);

// The output folder as given: AppError (message) when it is not absolute or
// something other than a folder stands there; a missing one is accepted.
std::filesystem::path check_output_dir(const std::string& dir);

class EventSink;
// Emits an event; a page that cannot be told changes nothing for the job.
void emit_quietly(EventSink* events, const char* event, const std::string& payload);

// A file's size; AppError (io) when it cannot be read.
int64_t file_size_of(const std::filesystem::path& p);

} // namespace vantrel
