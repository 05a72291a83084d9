#pragma once
// Project exports and imports: the configuration file and the full package.
// Exports read the project from the database by its id; imports never write it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/connection.h"
#include "records/exported_file.h"
#include "records/record_engine.h"
#include "records/records.h"

namespace vantrel::exports {

inline constexpr const char* kUnsafePackagePath = "项目包包含不安全路径";
inline constexpr const char* kBadConfigFormat = "项目配置格式不正确";
inline constexpr const char* kTargetIsDatabase = "导出目标不能是数据库文件";
inline constexpr const char* kTargetIsPackageInput = "导出目标不能是项目包要收录的素材文件";
inline constexpr const char* kConfigNotRegularFile = "项目配置必须是普通文件";
inline constexpr const char* kConfigTooLarge = "项目配置文件超过 256 MiB，无法导入";
inline constexpr const char* kPackageNotRegularFile = "项目包必须是普通文件";
inline constexpr uint64_t kMaxConfigBytes = uint64_t(256) << 20;
inline constexpr const char* kPackageFormat = "vantrel.mixproject";
inline constexpr const char* kPackageConfigEntry = "project.mixconfig";
inline constexpr const char* kPackageManifestEntry = "manifest.json";
inline constexpr const char* kPackageHistoryEntry = "history/exported.txt";
inline constexpr const char* kPackageHistoryNote =
    "Combination and render history are stored in project.mixconfig snapshot.";

struct PackageAssetFile {
    std::string id;
    std::string name;
    std::string original_path;
    std::string relative_path;
    std::string sha256;
};

struct ProjectPackageManifest {
    std::string format = kPackageFormat;
    uint32_t format_version = 1;
    std::string exported_at;
    std::string project_name;
    std::string config_file = kPackageConfigEntry;
    std::vector<PackageAssetFile> asset_files;
};

// Indented two spaces, no final line feed.
std::string write_package_manifest_json(const ProjectPackageManifest& manifest);

// "assets/videos/<name>_<id8>.<ext>" (is_music: "assets/audio/", fallbacks
// "music" and "mp3"); a long name gives way so the file name fits 255 bytes.
std::string package_media_entry_name(const std::string& name, const std::string& id, const std::string& file_path,
                                     bool is_music);

// The configuration document of the project, written through a temporary
// file beside the target. Throws AppError.
ExportedFileInfo write_project_config_file(const db::DatabaseHandle& handle, const std::string& project_id,
                                           const std::filesystem::path& output_path);
// The snapshot of a configuration file, as read; nothing in it is opened.
// Only a regular file of at most kMaxConfigBytes is read.
records::ProjectSnapshot read_project_config_file(const std::filesystem::path& input_path);

// The zip package: configuration, media, manifest and, when asked, the
// history note; built in temp_dir (the app's temp folder) and moved into
// place whole. Throws AppError.
ExportedFileInfo write_project_package(const db::DatabaseHandle& handle, const std::string& project_id,
                                       const std::filesystem::path& output_path, bool include_history,
                                       const std::filesystem::path& temp_dir);

// Unpacks the archive into a new "imported_<32 hex>" folder under
// projects_dir and returns that folder. Entry names are data: no entry lands
// outside the folder, and only folders and regular files come out; a name
// part over 255 bytes is cut, keeping its extension. The archive must be a
// regular file. Throws AppError, leaving no folder behind.
std::filesystem::path extract_project_package(const std::filesystem::path& projects_dir,
                                              const std::filesystem::path& input_path);

} // namespace vantrel::exports

namespace vantrel::records {
VANTREL_RECORD_TABLE(exports::PackageAssetFile)
VANTREL_RECORD_TABLE(exports::ProjectPackageManifest)
} // namespace vantrel::records
