/*
 * Imports videos and music into the library database, using the SHA-256 of a file's content to
 * recognise what is already stored. A batch handles one path at a time: it is checked, hashed and
 * looked up, and only unknown content is probed, given an id and stored. A folder import lists the
 * videos below the folder and then runs as a video import. Helpers that take an ImportHandle open
 * their own connection, so no transaction spans two files. An AppError for one input is recorded
 * in the result, while one raised before the batch starts ends the whole import.
 */
#include "features/library/library_service.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "features/project/project_service.h"
#include "features/project/store_rows.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "utils/dir_entries.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::records {

VANTREL_RECORD_FIELDS(library::ImportFailure, "ImportFailure") {
    using R = library::ImportFailure;
    return {field<&R::path>("path"), field<&R::reason>("reason")};
}

namespace {
// One layout serves both results, so video and music replies carry the same four keys and differ
// only in the record type held by imported and duplicates.
template <class Record>
RecordTable<library::ImportResult<Record>> import_result_table(std::string_view name) {
    using R = library::ImportResult<Record>;
    return {name,
            {
                field<&R::imported>("imported"),
                field<&R::duplicates>("duplicates"),
                field<&R::failed>("failed"),
                field<&R::warnings>("warnings"),
            }};
}
} // namespace

template <>
const RecordTable<library::AssetImportResult>& record_table<library::AssetImportResult>() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The language makes this initialisation happen once even when async commands arrive
    // together.
    static const RecordTable<library::AssetImportResult> t = import_result_table<Asset>("AssetImportResult");
    return t;
}

template <>
const RecordTable<library::MusicImportResult>& record_table<library::MusicImportResult>() {
    static const RecordTable<library::MusicImportResult> t = import_result_table<MusicAsset>("MusicImportResult");
    return t;
}
} // namespace vantrel::records

namespace vantrel::library {

using records::Asset;
using records::emit_material_import_progress;
using records::MusicAsset;
using records::ProgressEmitter;

ImportHandle database_handle_for_import(const AppState& state) {
    return ImportHandle{db::DatabaseHandle{state.database_path, state.paths.backups_dir}, state.root_dir,
                        state.paths.thumbnails_dir};
}

// ---------------------------------------------------------------------------
// Results

std::string write_asset_import_result_compact(const AssetImportResult& r) { return records::compact_text(r); }

std::string write_music_import_result_compact(const MusicImportResult& r) { return records::compact_text(r); }

// ---------------------------------------------------------------------------
// Rows

void insert_asset_with_project_tag(db::Connection& conn, const std::string& project_id, const Asset& asset) {
    // A fresh id never meets an existing row; a stored hash fails on the unique index.
    store::upsert_asset_with_tags(conn, asset);
    // The tag takes the asset's own created_at, so both rows show the same time. A tag that is
    // already there is left as it is.
    auto st =
        conn.cached("INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES(?1, 'project', ?2, ?3) "
                    "ON CONFLICT(asset_id, tag_type, tag_value) DO NOTHING");
    st.bind(1, asset.id).bind(2, project_id).bind(3, asset.created_at);
    st.execute();
}

void link_asset_to_shot_group(db::Connection& conn, const std::string& shot_group_id, const std::string& asset_id) {
    // Linking again is allowed: weight, max_usage_count and created_at of an existing link stay as
    // they are, while enabled goes back to 1 and updated_at is renewed. ?3 is bound once and fills
    // both time columns of a new link.
    auto st = conn.cached(
        "INSERT INTO shot_group_assets(shot_group_id, asset_id, weight, max_usage_count, enabled, created_at, "
        "updated_at) VALUES(?1, ?2, 1, NULL, 1, ?3, ?3) ON CONFLICT(shot_group_id, asset_id) DO UPDATE SET "
        "enabled = 1, updated_at = excluded.updated_at");
    st.bind(1, shot_group_id).bind(2, asset_id).bind(3, now_rfc3339());
    st.execute();
}

// For an asset that is already stored, where the link is the only row to write and needs no shared
// transaction.
void link_asset_to_shot_group(const ImportHandle& h, const std::string& shot_group_id, const std::string& asset_id) {
    db::Connection conn = db::open_database(h.database);
    link_asset_to_shot_group(conn, shot_group_id, asset_id);
}

void store_new_asset(const ImportHandle& h, const std::string& project_id, const Asset& asset,
                     const std::optional<std::string>& shot_group_id) {
    db::Connection conn = db::open_database(h.database);
    // Asset row, project tag and pool link belong to one transaction, so a failing link does not
    // leave behind an asset that the batch reports as failed.
    db::Transaction tx(conn);
    insert_asset_with_project_tag(conn, project_id, asset);
    if (shot_group_id) link_asset_to_shot_group(conn, *shot_group_id, asset.id);
    tx.commit();
}

// The hash covers content only, so a renamed or moved copy of a stored video is found too. An
// empty answer means the content is new.
std::optional<Asset> find_asset_by_hash(const ImportHandle& h, const std::string& hash) {
    db::Connection conn = db::open_database(h.database);
    std::optional<Asset> stored = store::load_asset_by_hash(conn, hash);
    // A duplicate answers as the latest project would show it, so that project exists.
    if (stored) store::latest_or_default_project(conn);
    return stored;
}

std::optional<MusicAsset> find_music_by_hash(const ImportHandle& h, const std::string& hash) {
    db::Connection conn = db::open_database(h.database);
    auto st = conn.cached(
        "SELECT id, name, file_path, file_hash, duration_ms, enabled, favorite, usage_count, created_at, updated_at "
        "FROM music_assets WHERE file_hash = ?1 LIMIT 1");
    st.bind(1, hash);
    if (!st.step()) return std::nullopt;
    return store::decode_music_asset_row(st.row());
}

void insert_music_asset(const ImportHandle& h, const MusicAsset& music) {
    db::Connection conn = db::open_database(h.database);
    // A fresh id never meets an existing row, so this is a plain insert.
    store::upsert_music_asset(conn, music);
}

// The enabled group with the lowest sort_order, or nothing when the project has none; the assets
// are then stored without a link.
std::optional<std::string> first_enabled_shot_group(const ImportHandle& h, const std::string& project_id) {
    db::Connection conn = db::open_database(h.database);
    auto st =
        conn.cached("SELECT id FROM shot_groups WHERE project_id = ?1 AND enabled = 1 ORDER BY sort_order ASC LIMIT 1");
    st.bind(1, project_id);
    if (!st.step()) return std::nullopt;
    return store::decode_id_row(st.row());
}

// Only the id is compared, so a disabled group counts as existing as well.
bool shot_group_exists(const ImportHandle& h, const std::string& shot_group_id) {
    db::Connection conn = db::open_database(h.database);
    auto st = conn.cached("SELECT 1 FROM shot_groups WHERE id = ?1");
    st.bind(1, shot_group_id);
    return st.step();
}

// ---------------------------------------------------------------------------
// Single steps

fs::path resolve_import_file(const std::string& path, const ExtensionList& allowed) {
    fs::path file = validate_input_file(path, allowed);
    // The validated path is the one checked, because it is later stored as text in the row and
    // sent back in the JSON reply.
    if (!is_valid_utf8(file.native())) throw AppError::message(kPathNotUtf8);
    return file;
}

// With -ss ahead of -i, ffmpeg seeks in the input before decoding. The scale filter sets the width
// to 320 and derives an even height from the aspect ratio: 1920x1080 becomes 320x180, and
// 1080x1920 becomes 320x568. -y lets a second run overwrite what the first left at the same
// target.
std::vector<std::string> thumbnail_args(const fs::path& input, const fs::path& target, bool seek) {
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    if (seek) args.insert(args.end(), {"-ss", "00:00:00.100"});
    args.insert(args.end(), {"-i", input.native(), "-frames:v", "1", "-vf", "scale=320:-2", target.native()});
    return args;
}

// Named after the asset id and not the video, so two videos called the same keep separate
// thumbnails.
fs::path thumbnail_target(const fs::path& thumbnails_dir, const std::string& asset_id) {
    return thumbnails_dir / (sanitize_file_name(asset_id, "thumb") + ".jpg");
}

namespace {
// One frame of a broken file must not hold the whole import.
constexpr std::chrono::seconds kThumbnailRunLimit{120};
} // namespace

// Tries a frame 0.1 s into the video first and, if that run fails or times out, the very first
// frame. Each try has its own limit, so a stuck file can take up to 2 x 120 = 240 seconds. A
// missing ffmpeg or a folder that cannot be created throws before either try.
fs::path make_thumbnail(const ImportHandle& h, const fs::path& input, const std::string& asset_id) {
    fs::path ffmpeg = sidecar::require_side_program(h.root_dir, sidecar::kFfmpeg);
    create_folder(h.thumbnails_dir);
    fs::path target = thumbnail_target(h.thumbnails_dir, asset_id);
    std::string last_error;
    for (bool seek : {true, false}) {
        sidecar::ProcessOptions o;
        o.program = ffmpeg;
        o.args = thumbnail_args(input, target, seek);
        o.timeout = kThumbnailRunLimit;
        sidecar::ProcessResult r = sidecar::run_process(o); // a failed start ends the step
        if (r.success()) {
            (void)::chmod(target.c_str(), kPrivateFileMode); // ffmpeg made it with its own mask
            return target;
        }
        // Overwritten by each try, so the error thrown at the end is that of the run without a
        // seek. ffmpeg's own output may hold arbitrary bytes and is made valid UTF-8 because the
        // text ends up in a warning.
        last_error = r.timed_out ? "ffmpeg 超过 " + std::to_string(kThumbnailRunLimit.count()) + " 秒未完成"
                                 : to_valid_utf8(r.stderr_text);
    }
    throw AppError::message(last_error);
}

// ---------------------------------------------------------------------------
// The imports

namespace {

// The schedule every import follows: one event before each input, one closing
// event; a failing input is recorded and the batch goes on.
template <class Record, class ImportOne>
void run_batch(const std::vector<std::string>& paths, const ProgressEmitter& progress, ImportResult<Record>& result,
               ImportOne&& import_one) {
    // Two paths give the events 0/2, 1/2 and 2/2, the last with an empty path; an empty list gives
    // just 0/0.
    const uint64_t total = paths.size();
    for (uint64_t i = 0; i < total; ++i) {
        const std::string& input = paths[i];
        emit_material_import_progress(progress, i, total, input);
        try {
            import_one(input);
        } catch (const AppError& e) {
            // Keeps the path exactly as it was passed in, not the resolved one, so the caller can
            // match it to its request. Only AppError is handled here; another kind of exception
            // ends the batch.
            result.failed.push_back(ImportFailure{input, e.display()});
        }
    }
    emit_material_import_progress(progress, total, total, "");
}

// The fallback is used when the path has no last part or when that part is not valid UTF-8.
std::string file_name_or(const fs::path& file, const char* fallback) {
    std::string name = file.filename().native();
    return name.empty() || !is_valid_utf8(name) ? std::string(fallback) : name;
}

int64_t file_length(const fs::path& file) {
    std::error_code ec;
    // The error_code form matters: the throwing form raises std::filesystem::filesystem_error,
    // which run_batch does not catch, and one vanished file would end the whole import.
    uintmax_t n = fs::file_size(file, ec);
    if (ec) throw io_error_from_errno(ec.value());
    return int64_t(n);
}

// Called once per input by run_batch. It keeps references to the handle, the project id and the
// result, so these must outlive the batch; the pool is its own copy. It adds to imported,
// duplicates and warnings, and leaves failed to run_batch by throwing.
class VideoImport {
public:
    VideoImport(const ImportHandle& h, const std::string& project_id, std::optional<std::string> pool,
                AssetImportResult& result)
        : h_(h), project_id_(project_id), pool_(std::move(pool)), result_(result) {}

    void operator()(const std::string& input) {
        fs::path file = resolve_import_file(input, video_extensions());
        std::string hash = sha256_file(file);
        // Each file is stored before the next one starts, so the same content listed twice in one
        // batch is imported the first time and a duplicate the second. A duplicate is still linked
        // to the pool, which also switches a disabled link back on.
        if (std::optional<Asset> stored = find_asset_by_hash(h_, hash)) {
            if (pool_) link_asset_to_shot_group(h_, *pool_, stored->id);
            result_.duplicates.push_back(std::move(*stored));
            return;
        }
        sidecar::VideoProbe probe = sidecar::probe_video(file.native(), h_.root_dir);
        // The id is needed before the row exists because the thumbnail file is named after it.
        std::string id = new_uuid_v4();
        std::optional<fs::path> thumbnail;
        std::optional<std::string> thumbnail_error;
        // A video without a thumbnail is still worth importing, so the error is only kept here. It
        // becomes a warning after the row is stored; a file that fails later is then listed as
        // failed without a warning beside it.
        try {
            thumbnail = make_thumbnail(h_, file, id);
        } catch (const AppError& e) {
            thumbnail_error = e.display();
        }
        try {
            Asset a = build(file, hash, probe, id, thumbnail);
            store_new_asset(h_, project_id_, a, pool_);
            result_.imported.push_back(std::move(a));
        } catch (const AppError&) {
            // Nothing of this file was stored, so its thumbnail names nothing.
            if (thumbnail) {
                // The error_code form keeps a failed removal from replacing the exception being
                // handled, which the rethrow below passes on to run_batch as the reason.
                std::error_code ec;
                fs::remove(*thumbnail, ec);
            }
            throw;
        }
        if (thumbnail_error) result_.warnings.push_back(kThumbnailFailed + *thumbnail_error);
    }

private:
    // Can throw through file_length, which is why the caller runs it inside the block that removes
    // the thumbnail on failure. Without a thumbnail, thumbnail_path keeps its default value.
    static Asset build(const fs::path& file, const std::string& hash, const sidecar::VideoProbe& p,
                       const std::string& id, const std::optional<fs::path>& thumbnail) {
        Asset a;
        a.file_size = file_length(file);
        a.created_at = now_rfc3339();
        a.updated_at = a.created_at;
        a.id = id;
        a.name = file_name_or(file, "video");
        a.file_path = path_text(file);
        a.file_hash = hash;
        a.duration_ms = p.duration_ms;
        a.width = p.width;
        a.height = p.height;
        a.fps = p.fps;
        a.video_codec = p.video_codec;
        a.audio_codec = p.audio_codec;
        a.has_audio = p.has_audio;
        if (thumbnail) a.thumbnail_path = path_text(*thumbnail);
        a.orientation = std::string(records::orientation_for_size(p.width, p.height));
        a.enabled = true;
        a.favorite = false;
        a.usage_count = 0;
        return a;
    }

    const ImportHandle& h_;
    const std::string& project_id_;
    std::optional<std::string> pool_;
    AssetImportResult& result_;
};

// Decides once for the whole batch which shot group receives the assets: the one asked for,
// otherwise the project's first enabled one, otherwise none.
std::optional<std::string> target_pool(const ImportHandle& h, const std::string& project_id,
                                       const std::optional<std::string>& shot_group_id) {
    // An empty id is the page's "no choice", as when it merges the result.
    if (!shot_group_id || shot_group_id->empty()) return first_enabled_shot_group(h, project_id);
    // Refused before any file is stored, so no row is left without its link.
    if (!shot_group_exists(h, *shot_group_id)) throw AppError::message(kShotGroupMissing + *shot_group_id);
    return shot_group_id;
}

} // namespace

AssetImportResult import_video_files(const ImportHandle& h, const std::string& project_id,
                                     const std::vector<std::string>& paths,
                                     const std::optional<std::string>& shot_group_id, const ProgressEmitter& progress) {
    // Done ahead of the batch together with the pool lookup, so a folder that cannot be created or
    // an unknown group stops the import before a single file is hashed.
    create_folder(h.thumbnails_dir);
    std::optional<std::string> pool = target_pool(h, project_id, shot_group_id);
    AssetImportResult result;
    run_batch(paths, progress, result, VideoImport(h, project_id, std::move(pool), result));
    return result;
}

// ---------------------------------------------------------------------------
// Folder walk

std::optional<std::string> has_video_extension(const fs::path& entry, bool is_regular_file) {
    // Answers with the path itself instead of a yes or no, so callers can move it straight into
    // their list. The extension is lowercased first, so upper-case spellings match as well.
    if (!is_regular_file) return std::nullopt;
    std::string ext = file_extension_lower(entry);
    for (const auto& allowed : video_extensions().extensions)
        if (ext == allowed) return entry.native();
    return std::nullopt;
}

FolderListing collect_asset_folder_videos(const fs::path& root) {
    FolderListing out;
    struct stat st {};
    // lstat does not follow a symbolic link, so a root that is a link gives an empty listing, as
    // does a missing one. import_asset_folder resolves links before it calls this. A root that is
    // itself a video file becomes the only entry.
    if (::lstat(root.c_str(), &st) != 0) return out;
    if (auto kept = has_video_extension(root, S_ISREG(st.st_mode))) out.files.push_back(std::move(*kept));
    if (!S_ISDIR(st.st_mode)) return out;

    // Depth first: a sub-folder's whole content comes at its place in the parent.
    // Paths are kept as plain text: a path object of a deep folder splits into
    // as many parts as the folder is deep, on every join.
    struct Level {
        // A folder still being walked; next is the index of the entry to look at when the walk
        // returns to it. Keeping these on a vector instead of recursing means deep trees do not
        // use up the call stack.
        std::string path;
        std::vector<DirEntry> entries;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](std::string dir) {
        Level level{std::move(dir), {}, 0};
        // A read error is noted and the walk goes on: the level is pushed anyway with whatever
        // entries were read, and is popped once they are used up.
        if (int err = read_dir_entries(level.path, level.entries))
            out.unreadable.push_back(ImportFailure{level.path, io_error_from_errno(err).display()});
        stack.push_back(std::move(level));
    };
    enter(root.native());
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        // next moves on before a sub-folder is entered, so the parent later resumes behind it. If
        // the entries come as a.mp4, sub, c.mp4 and sub holds b.mp4, the files are listed as
        // a.mp4, sub/b.mp4, c.mp4.
        const DirEntry& e = level.entries[level.next++];
        std::string p = join_dir_entry(level.path, e.name);
        // An entry typed as a symbolic link matches neither branch and is skipped, so a link back
        // to a parent folder cannot make the walk go round in circles.
        if (e.type == DT_REG) {
            if (auto kept = has_video_extension(fs::path(p), true)) out.files.push_back(std::move(*kept));
        } else if (e.type == DT_DIR) {
            // Entering pushes onto the stack, which may move its elements and leave the `level`
            // reference dangling.
            enter(std::move(p)); // `level` is not used past here
        }
    }
    return out;
}

AssetImportResult import_asset_folder(const ImportHandle& h, const std::string& project_id,
                                      const std::string& folder_path, const std::optional<std::string>& shot_group_id,
                                      const ProgressEmitter& progress) {
    // c_str() ends at the first NUL, so a path with one inside would make realpath resolve a
    // different, shorter path than the one given.
    refuse_nul_in_path(folder_path);
    char buf[PATH_MAX];
    // Turns the path into an absolute one without links, in a buffer of the PATH_MAX size realpath
    // requires. A missing folder fails here and ends the import, unlike an unreadable sub-folder.
    if (!::realpath(folder_path.c_str(), buf)) throw io_error_from_errno(errno);
    FolderListing listing = collect_asset_folder_videos(fs::path(buf));
    // The progress total counts only the videos found, not the unreadable folders. A folder
    // without videos still goes through and sends the single closing event 0/0.
    AssetImportResult result = import_video_files(h, project_id, listing.files, shot_group_id, progress);
    // A folder it could not read stays out as a file would, with its reason.
    result.failed.insert(result.failed.end(), listing.unreadable.begin(), listing.unreadable.end());
    return result;
}

// ---------------------------------------------------------------------------
// Music

MusicImportResult import_music_files(const ImportHandle& h, const std::vector<std::string>& paths,
                                     const ProgressEmitter& progress) {
    MusicImportResult result;
    // Follows the video steps without thumbnail, tag or pool. The lookup comes before the probe,
    // so a duplicate costs only the hashing. There is one row to write and no file of its own, so
    // a failure leaves nothing to clean up.
    run_batch(paths, progress, result, [&](const std::string& input) {
        fs::path file = resolve_import_file(input, audio_extensions());
        std::string hash = sha256_file(file);
        if (std::optional<MusicAsset> stored = find_music_by_hash(h, hash)) {
            result.duplicates.push_back(std::move(*stored));
            return;
        }
        int64_t duration_ms = sidecar::probe_audio_duration_ms(file.native(), h.root_dir);
        MusicAsset m;
        m.created_at = now_rfc3339();
        m.updated_at = m.created_at;
        m.id = new_uuid_v4();
        m.name = file_name_or(file, "music");
        m.file_path = path_text(file);
        m.file_hash = hash;
        m.duration_ms = duration_ms;
        m.enabled = true;
        m.favorite = false;
        m.usage_count = 0;
        // Stored first and listed afterwards, so imported holds only music whose insert succeeded;
        // a failing insert goes to failed through run_batch.
        insert_music_asset(h, m);
        result.imported.push_back(std::move(m));
    });
    return result;
}

} // namespace vantrel::library
