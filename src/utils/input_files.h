#pragma once
// The files a command is handed to read: checked before anything opens them.
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {

struct ExtensionList {
    std::vector<std::string> extensions;
    const char* message;
};
const ExtensionList& video_extensions(); // "不支持的视频格式"
const ExtensionList& audio_extensions(); // "不支持的音频格式"
const ExtensionList& image_extensions(); // "不支持的图片格式"

// A path text with a NUL byte would name a shorter path in every system
// call: refused with the io error, as a name no file can have.
void refuse_nul_in_path(const std::string& path);

inline constexpr const char* kInputNotRegularFile = "文件不是普通文件";
// Absolute, existing regular file with an allowed extension; returns the
// canonical path. Throws AppError: "文件不存在" for a folder, and for a
// device, pipe or socket kInputNotRegularFile.
std::filesystem::path validate_input_file(const std::string& path, const std::vector<std::string>& allowed,
                                          const std::string& message);
inline std::filesystem::path validate_input_file(const std::string& path, const ExtensionList& list) {
    return validate_input_file(path, list.extensions, list.message);
}

// Lowercased ASCII extension after the last point ("" when none).
std::string file_extension_lower(const std::filesystem::path& p);

} // namespace vantrel
