#pragma once
// What writing an export file answers: where it went, its digest and size.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrel {

struct ExportedFileInfo {
    std::string output_path;
    std::string sha256;
    uint64_t file_size = 0;
};
ExportedFileInfo exported_file_info(const std::filesystem::path& path);
std::string write_exported_file_info_compact(const ExportedFileInfo& info);

} // namespace vantrel
