#pragma once
// Project exports and imports: the configuration file and the full package.
#include <filesystem>
#include <string>

namespace vantrel::exports {

inline constexpr const char* kUnsafePackagePath = "项目包包含不安全路径";

// Unpacks the archive into a new "imported_<32 hex>" folder under
// projects_dir and returns that folder. Entry names are data: no entry lands
// outside the folder, and only folders and regular files come out.
// Throws AppError.
std::filesystem::path extract_project_package(const std::filesystem::path& projects_dir,
                                              const std::filesystem::path& input_path);

} // namespace vantrel::exports
