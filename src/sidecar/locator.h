#pragma once
// Finding a side program: its override variable, then two file names folder
// by folder (the base folder and three of its sub-folders, the executable's
// folder and the same three, then PATH). Nothing is cached: every call looks
// again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sidecar {

inline constexpr const char* kTargetTriple = "x86_64-unknown-linux-gnu";

struct SideProgram {
    const char* program;      // "ffmpeg": also the plain file name
    const char* override_var; // "VANTREL_FFMPEG"
    const char* display_name; // "FFmpeg", as messages name it
};
inline constexpr SideProgram kFfmpeg{"ffmpeg", "VANTREL_FFMPEG", "FFmpeg"};
inline constexpr SideProgram kFfprobe{"ffprobe", "VANTREL_FFPROBE", "FFprobe"};

// What a tool says when it finds no ffmpeg at all.
inline constexpr const char* kNoFfmpegSidecar = "未找到内置 FFmpeg sidecar";

// An existing regular file (links followed) that we may execute.
bool is_runnable_file(const std::filesystem::path& p);

// The override variable's value when it is an absolute path to a runnable file.
std::optional<std::filesystem::path> side_program_override(const char* variable);

// PATH split at ":", empty and relative entries dropped; empty when unset.
std::vector<std::filesystem::path> search_path_dirs();

// The folders of one lookup, in order: base, base/{ffmpeg,resources,binaries},
// the executable's folder and the same three, then PATH.
std::vector<std::filesystem::path> side_program_dirs(const std::filesystem::path& base);

// Folder by folder: first_name, then second_name; the first runnable file wins.
std::optional<std::filesystem::path> find_side_program_in_dirs(std::vector<std::filesystem::path> dirs,
                                                               std::string_view first_name,
                                                               std::string_view second_name);

// Override variable, then "<program>-x86_64-unknown-linux-gnu" and "<program>"
// in side_program_dirs(base).
std::optional<std::filesystem::path> locate_side_program(const std::filesystem::path& base, std::string_view program,
                                                         const char* override_var);
inline std::optional<std::filesystem::path> locate_side_program(const std::filesystem::path& base,
                                                                const SideProgram& p) {
    return locate_side_program(base, p.program, p.override_var);
}

// "未找到 FFmpeg。…也可以把 ffmpeg 放在软件同目录…"
std::string side_program_not_found_message(const SideProgram& p);

// Located or AppError (message) with the not-found text.
std::filesystem::path require_side_program(const std::filesystem::path& base, const SideProgram& p);
// Located or AppError (message) with the caller's own text: each tool words it its own way.
std::filesystem::path require_side_program(const std::filesystem::path& base, const SideProgram& p,
                                           const std::string& missing_message);

} // namespace vantrel::sidecar
