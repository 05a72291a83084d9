/*
 * Turns input paths into printable names and a list without repeats, readies the output folder and
 * ffmpeg, and shortens ffmpeg's error text. prepare_tool calls the folder check through a pointer
 * in its rules, so a tool can supply its own. Nothing is kept between calls; refusals are thrown,
 * while unusable names yield the caller's fallback.
 */
#include "features/convert/conversion_common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "sidecar/locator.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/input_files.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel {

std::string ffmpeg_error_detail(std::string_view stderr_text) {
    std::string trimmed = trim_unicode_space(stderr_text);
    if (trimmed.empty()) return kNoFfmpegDetail;
    return std::string(utf8_prefix(trimmed, kErrorDetailChars));
}

std::string file_name_text(const fs::path& p, const std::string& fallback) {
    std::string name = p.filename().native();
    // A path ending in a slash has no last component, so "/v/" gives the fallback.
    if (name.empty() || !is_valid_utf8(name)) return fallback;
    return name;
}

std::string file_stem_text(const fs::path& p, const std::string& fallback) {
    std::string stem = p.filename().empty() ? std::string() : p.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return fallback;
    return stem;
}

std::vector<std::string> distinct_input_paths(const std::vector<std::string>& paths, bool skip_blank) {
    // Canonical where the file resolves, else the plain spelling made normal;
    // a text with a NUL byte stays as it is for the file check to refuse.
    auto identity = [](const std::string& p) {
        if (p.find('\0') != std::string::npos) return p;
        std::error_code ec;
        // weakly_canonical also accepts a file that does not exist, resolving the part that does.
        fs::path c = fs::weakly_canonical(fs::path(p), ec);
        return ec ? fs::path(p).lexically_normal().native() : c.native();
    };
    std::vector<std::string> kept, seen;
    for (const std::string& p : paths) {
        if (skip_blank && trim_unicode_space(p).empty()) continue;
        std::string key = identity(p);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        // The key only decides sameness; the caller's own spelling is kept, so "/v/a.mp4" then
        // "/v//a.mp4" leaves just the first.
        kept.push_back(p);
    }
    return kept;
}

std::string parent_text(const fs::path& p) {
    // The root is its own parent, so "/" gives "".
    if (!p.has_parent_path() || p.parent_path() == p) return "";
    return path_text(p.parent_path());
}

fs::path check_output_dir(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') throw AppError::message("输出目录必须是绝对路径");
    // Must precede stat, which would read the path only up to the NUL.
    refuse_nul_in_path(dir);
    struct stat st {};
    // A failed stat passes, letting prepare_tool create a missing folder afterwards.
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) throw AppError::message("输出目录不是有效文件夹");
    return fs::path(dir);
}

ToolSetup prepare_tool(const std::string& output_dir, const fs::path& root, const ToolSetupRules& rules) {
    ToolSetup setup;
    setup.output_dir = rules.check_output_dir(output_dir);
    create_folder(setup.output_dir, kUserFolderMode);
    require_folder_takes_files(setup.output_dir, rules.words);
    // Looked up last, so a missing ffmpeg is reported only once the folder has been accepted and
    // made.
    setup.ffmpeg = sidecar::require_side_program(root, sidecar::kFfmpeg, rules.no_ffmpeg);
    return setup;
}

int64_t file_size_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw io_error_from_errno(errno);
    return int64_t(st.st_size);
}

} // namespace vantrel
