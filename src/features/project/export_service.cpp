#include "features/project/export_service.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "features/project/package_zip.h"
#include "features/project/project_service.h"
#include "records/exported_file.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"
#include "utils/work_files.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(exports::PackageAssetFile, "PackageAssetFile") {
    using R = exports::PackageAssetFile;
    return {
        field<&R::id>("id"),
        field<&R::name>("name"),
        field<&R::original_path>("original_path"),
        field<&R::relative_path>("relative_path"),
        field<&R::sha256>("sha256"),
    };
}

VANTREL_RECORD_FIELDS(exports::ProjectPackageManifest, "ProjectPackageManifest") {
    using R = exports::ProjectPackageManifest;
    return {
        field<&R::format>("format"),           field<&R::format_version>("format_version"),
        field<&R::exported_at>("exported_at"), field<&R::project_name>("project_name"),
        field<&R::config_file>("config_file"), field<&R::asset_files>("asset_files"),
    };
}

} // namespace vantrel::records

namespace vantrel::exports {

namespace fs = std::filesystem;

namespace {

records::ProjectSnapshot load_snapshot(const db::DatabaseHandle& handle, const std::string& project_id) {
    return store::reload_project_snapshot(handle, project_id);
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    fs::path ca = fs::weakly_canonical(fs::absolute(a), ec);
    if (ec) return false;
    fs::path cb = fs::weakly_canonical(fs::absolute(b), ec);
    return !ec && ca == cb;
}

// An export never overwrites the database (or its log) it reads from.
void refuse_database_target(const db::DatabaseHandle& handle, const fs::path& target) {
    const fs::path& dbp = handle.database_path;
    for (const fs::path& p : {dbp, fs::path(dbp.native() + "-wal"), fs::path(dbp.native() + "-shm")})
        if (same_file(target, p)) throw AppError::message(kTargetIsDatabase);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

records::MixConfigExport config_document(records::ProjectSnapshot snapshot) {
    records::MixConfigExport doc;
    doc.format = records::kMixConfigFormat;
    doc.format_version = records::kMixConfigFormatVersion;
    doc.exported_at = now_rfc3339();
    doc.snapshot = std::move(snapshot);
    return doc;
}

// The archive is built as a work file in the app's temp folder and moved onto
// the target once complete: a failure leaves the target as it was, and a
// kill leaves nothing in the user's folder that the start-up sweep can't find.
class WorkFile {
public:
    WorkFile(const fs::path& temp_dir, std::string_view suffix) : path_(create_work_file(temp_dir, suffix)) {}
    WorkFile(const WorkFile&) = delete;
    ~WorkFile() {
        if (!moved_) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void move_to(const fs::path& target, const fs::path& temp_dir) {
        place_file(path_, target, {WhenTaken::Replace, {}, temp_dir, {}});
        moved_ = true;
    }

private:
    fs::path path_;
    bool moved_ = false;
};

// Extension of the file a record names: after the last "." of the file name
// ("" when the name ends with "."); none for no ".", a leading-only "." or "..".
std::optional<std::string> file_extension(const std::string& file_path) {
    size_t slash = file_path.rfind('/');
    std::string name = slash == std::string::npos ? file_path : file_path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// One part of an entry name, fitted into the 255 bytes a file name may take:
// the stem gives way first; a tail too long for any name is cut as well.
std::string fitted_part(std::string_view stem, std::string_view tail) {
    std::string name = fit_file_name(stem, tail);
    return name.size() <= kMaxFileNameBytes ? name : fit_file_name(name, "");
}

// A part of a stored entry name as a file name here: a package made elsewhere
// may hold longer names, which keep their extension. The empty name, "." and
// ".." a cut could leave would land outside the file's place.
std::string part_as_file_name(const std::string& part) {
    if (part.size() <= kMaxFileNameBytes) return part;
    size_t dot = part.rfind('.');
    std::string name = dot == std::string::npos || dot == 0
                           ? fitted_part(part, "")
                           : fitted_part(std::string_view(part).substr(0, dot), std::string_view(part).substr(dot));
    if (name.empty() || name == "." || name == "..") throw AppError::message(kUnsafePackagePath);
    return name;
}

} // namespace

std::string write_package_manifest_json(const ProjectPackageManifest& m) { return records::pretty_text(m); }

std::string package_media_entry_name(const std::string& name, const std::string& id, const std::string& file_path,
                                     bool is_music) {
    std::string ext;
    auto found = file_extension(file_path);
    if (found && is_valid_utf8(*found)) ext = *found;
    else ext = is_music ? "mp3" : "mp4";
    return std::string(is_music ? "assets/audio/" : "assets/videos/") +
           fitted_part(sanitize_file_name(name, is_music ? "music" : "asset"), "_" + id.substr(0, 8) + "." + ext);
}

ExportedFileInfo write_project_config_file(const db::DatabaseHandle& handle, const std::string& project_id,
                                           const fs::path& output_path) {
    records::MixConfigExport doc = config_document(load_snapshot(handle, project_id));
    refuse_database_target(handle, output_path);
    create_folder(output_path.parent_path(), kUserFolderMode);
    write_file_atomic(output_path, records::write_mixconfig_json(doc), kUserFileMode);
    return exported_file_info(output_path);
}

records::ProjectSnapshot read_project_config_file(const fs::path& input_path) {
    std::string text = read_regular_file(input_path, kMaxConfigBytes, kConfigNotRegularFile, kConfigTooLarge);
    records::MixConfigExport doc;
    try {
        doc = records::read_mixconfig_json(text);
    } catch (const records::ReadError& e) {
        throw AppError::json(e.what());
    }
    if (doc.format != records::kMixConfigFormat) throw AppError::message(kBadConfigFormat);
    return std::move(doc.snapshot);
}

ExportedFileInfo write_project_package(const db::DatabaseHandle& handle, const std::string& project_id,
                                       const fs::path& output_path, bool include_history, const fs::path& temp_dir) {
    records::ProjectSnapshot snapshot = load_snapshot(handle, project_id);
    refuse_database_target(handle, output_path);
    for (const auto& a : snapshot.assets)
        if (is_regular_file(a.file_path) && same_file(output_path, a.file_path))
            throw AppError::message(kTargetIsPackageInput);
    for (const auto& m : snapshot.music_assets)
        if (is_regular_file(m.file_path) && same_file(output_path, m.file_path))
            throw AppError::message(kTargetIsPackageInput);

    create_folder(output_path.parent_path(), kUserFolderMode);
    create_folder(temp_dir);
    WorkFile temp(temp_dir, ".mixproject");
    package::ZipWriter zip(temp.path(), std::chrono::system_clock::now());

    ProjectPackageManifest manifest;
    manifest.project_name = snapshot.project.name;
    records::MixConfigExport doc = config_document(std::move(snapshot));
    zip.add_bytes(kPackageConfigEntry, records::write_mixconfig_json(doc));
    const records::ProjectSnapshot& s = doc.snapshot;
    for (const auto& a : s.assets) {
        if (!is_regular_file(a.file_path)) continue;
        std::string entry = package_media_entry_name(a.name, a.id, a.file_path, false);
        zip.add_file(entry, a.file_path);
        manifest.asset_files.push_back({a.id, a.name, a.file_path, entry, a.file_hash});
    }
    for (const auto& m : s.music_assets) {
        if (!is_regular_file(m.file_path)) continue;
        zip.add_file(package_media_entry_name(m.name, m.id, m.file_path, true), m.file_path);
    }
    manifest.exported_at = now_rfc3339();
    zip.add_bytes(kPackageManifestEntry, write_package_manifest_json(manifest));
    if (include_history) zip.add_bytes(kPackageHistoryEntry, kPackageHistoryNote);
    zip.finish();
    temp.move_to(output_path, temp_dir);
    return exported_file_info(output_path);
}

std::filesystem::path extract_project_package(const std::filesystem::path& projects_dir,
                                              const std::filesystem::path& input_path) {
    package::ZipReader archive(open_regular_file(input_path, kPackageNotRegularFile));
    std::filesystem::path folder = projects_dir / ("imported_" + new_uuid_v4_simple());
    create_folder(folder);
    try {
        uint64_t n = archive.size();
        for (uint64_t i = 0; i < n; ++i) {
            package::ZipEntryInfo entry = archive.entry(i);
            // An entry that can't be opened fails before its name is judged or
            // any folder of it is made.
            archive.check_opens(i);
            auto parts = package::safe_entry_parts(entry.name);
            if (!parts || entry.is_special) throw AppError::message(kUnsafePackagePath);
            std::filesystem::path target = folder;
            for (const auto& p : *parts) target /= part_as_file_name(p);
            if (entry.is_folder) {
                create_folder(target);
                continue;
            }
            create_folder(target.parent_path());
            archive.extract(i, target);
        }
    } catch (...) {
        // Half a project is no project: the folder the import made goes.
        remove_tree_quietly(folder);
        throw;
    }
    return folder;
}

} // namespace vantrel::exports
