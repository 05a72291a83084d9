/*
 * Decides whether a path given as text may serve as an input file, and returns its canonical form.
 * The checks build on each other: the NUL test comes before realpath, which would stop reading at
 * that byte, and the kind of file and the extension are judged on the resolved path. Each
 * extension list carries the message for a file that fits none of its endings.
 */
#include "utils/input_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "utils/app_error.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel {

const ExtensionList& video_extensions() {
    static const ExtensionList l{{"mp4", "mov", "m4v", "avi", "mkv", "webm", "flv", "wmv"}, "不支持的视频格式"};
    return l;
}
const ExtensionList& audio_extensions() {
    static const ExtensionList l{{"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"}, "不支持的音频格式"};
    return l;
}
const ExtensionList& image_extensions() {
    static const ExtensionList l{{"png", "jpg", "jpeg", "webp", "bmp"}, "不支持的图片格式"};
    return l;
}

std::string file_extension_lower(const fs::path& p) {
    std::string name = p.filename().native();
    size_t dot = name.rfind('.');
    // A point at the very start marks a hidden name, so .mp4 gives "", while a.tar.GZ gives gz.
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return "";
    return ascii_lower(ext);
}

void refuse_nul_in_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw AppError::io("file name contained an unexpected NUL byte");
}

fs::path validate_input_file(const std::string& path, const std::vector<std::string>& allowed,
                             const std::string& message) {
    if (path.empty() || path[0] != '/') throw AppError::message("文件路径必须是绝对路径");
    refuse_nul_in_path(path);
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) throw io_error_from_errno(errno);
    fs::path canonical(buf);
    struct stat st {};
    if (::stat(buf, &st) != 0 || S_ISDIR(st.st_mode)) throw AppError::message("文件不存在");
    // A device, pipe or socket is there, but holds no media to read.
    if (!S_ISREG(st.st_mode)) throw AppError::message(kInputNotRegularFile);
    // A link named a.mp4 that leads to b.txt is judged as txt.
    std::string ext = file_extension_lower(canonical);
    for (const auto& a : allowed)
        if (a == ext) return canonical;
    throw AppError::message(message);
}

} // namespace vantrel
