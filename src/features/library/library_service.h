#pragma once
// The material library: video files, folders and music files brought into the
// global library, one file at a time, each hashed, checked for a content
// duplicate, probed, given a thumbnail (videos), stored and linked to a shot
// pool, with "material-import-progress" events along the way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "database/connection.h"
#include "records/import_progress.h"
#include "records/record_engine.h"
#include "records/records.h"
#include "utils/event_sink.h"
#include "utils/input_files.h"

namespace vantrel::library {

// What an import needs: the database, the base folder in which ffmpeg and
// ffprobe are looked for, and the thumbnails folder.
struct ImportHandle {
    db::DatabaseHandle database;
    std::filesystem::path root_dir;
    std::filesystem::path thumbnails_dir;
};
ImportHandle database_handle_for_import(const AppState& state);

// ---- results ----

struct ImportFailure {
    std::string path;   // the input exactly as the caller gave it
    std::string reason; // the error's display text
};

template <class Record>
struct ImportResult {
    std::vector<Record> imported;
    std::vector<Record> duplicates;
    std::vector<ImportFailure> failed;
    std::vector<std::string> warnings;
};
using AssetImportResult = ImportResult<records::Asset>;
using MusicImportResult = ImportResult<records::MusicAsset>;

// {"imported":[...],"duplicates":[...],"failed":[...],"warnings":[...]}
std::string write_asset_import_result_compact(const AssetImportResult& r);
std::string write_music_import_result_compact(const MusicImportResult& r);

// ---- rows (each opens its own connection; the two writers taking a
// connection run inside the caller's transaction) ----

void insert_asset_with_project_tag(db::Connection& conn, const std::string& project_id, const records::Asset& asset);
// Creates the link or switches an existing one on again (weight, limit and
// created_at kept).
void link_asset_to_shot_group(db::Connection& conn, const std::string& shot_group_id, const std::string& asset_id);
void link_asset_to_shot_group(const ImportHandle& h, const std::string& shot_group_id, const std::string& asset_id);
// The row, its project tag and its pool link in one transaction: either all
// three are stored or none is.
void store_new_asset(const ImportHandle& h, const std::string& project_id, const records::Asset& asset,
                     const std::optional<std::string>& shot_group_id);
// The stored record with its tags, as the latest project's snapshot holds it;
// reads that row alone, not the project.
std::optional<records::Asset> find_asset_by_hash(const ImportHandle& h, const std::string& hash);
std::optional<records::MusicAsset> find_music_by_hash(const ImportHandle& h, const std::string& hash);
void insert_music_asset(const ImportHandle& h, const records::MusicAsset& music);
std::optional<std::string> first_enabled_shot_group(const ImportHandle& h, const std::string& project_id);
bool shot_group_exists(const ImportHandle& h, const std::string& shot_group_id);

// ---- single steps ----

// validate_input_file, then refuses a canonical path that is not valid UTF-8:
// its stored text could never name the file again.
std::filesystem::path resolve_import_file(const std::string& path, const ExtensionList& allowed);
inline constexpr const char* kPathNotUtf8 = "文件路径包含无效的 UTF-8 字符，请重命名后再导入";
inline constexpr const char* kShotGroupMissing = "目标镜头不存在：";
inline constexpr const char* kThumbnailFailed = "缩略图生成失败：";

// ffmpeg's arguments for one thumbnail run; the first run seeks 0.1 s in.
std::vector<std::string> thumbnail_args(const std::filesystem::path& input, const std::filesystem::path& target,
                                        bool seek);
// <thumbnails_dir>/<asset id>.jpg
std::filesystem::path thumbnail_target(const std::filesystem::path& thumbnails_dir, const std::string& asset_id);
// Makes the thumbnail (one retry without the seek) and answers its path, or
// throws AppError: the not-found message, an io error, or ffmpeg's last
// standard error.
std::filesystem::path make_thumbnail(const ImportHandle& h, const std::filesystem::path& input,
                                     const std::string& asset_id);

// ---- the imports ----

// Throws only when the run cannot start (thumbnails folder, the pool lookup,
// a shot group id naming no group); every file's own failure is in `failed`.
AssetImportResult import_video_files(const ImportHandle& h, const std::string& project_id,
                                     const std::vector<std::string>& paths,
                                     const std::optional<std::string>& shot_group_id,
                                     const records::ProgressEmitter& progress);

// The video files under root, depth first in listing order, links not
// followed, with one open folder at a time. Paths are raw file-system bytes.
// A folder that can't be opened or read to its end is listed in unreadable
// with the io error's text; the walk goes on without it.
struct FolderListing {
    std::vector<std::string> files;
    std::vector<ImportFailure> unreadable;
};
FolderListing collect_asset_folder_videos(const std::filesystem::path& root);
// The entry's path when it is a regular file with a video extension.
std::optional<std::string> has_video_extension(const std::filesystem::path& entry, bool is_regular_file);

// Throws the io error when the folder does not resolve.
AssetImportResult import_asset_folder(const ImportHandle& h, const std::string& project_id,
                                      const std::string& folder_path, const std::optional<std::string>& shot_group_id,
                                      const records::ProgressEmitter& progress);

MusicImportResult import_music_files(const ImportHandle& h, const std::vector<std::string>& paths,
                                     const records::ProgressEmitter& progress);

} // namespace vantrel::library

namespace vantrel::records {
VANTREL_RECORD_TABLE(library::ImportFailure)
VANTREL_RECORD_TABLE(library::AssetImportResult)
VANTREL_RECORD_TABLE(library::MusicImportResult)
} // namespace vantrel::records
