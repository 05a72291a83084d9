/*
 * Unpacks a project archive into a new folder of its own under the projects directory. Each
 * entry's name is split and checked before that entry is written, and the first refusal ends the
 * import by exception.
 */
#include "services/export_service.h"

#include <system_error>

#include "app/app_error.h"
#include "services/package_zip.h"
#include "utils/uuid.h"

namespace vantrel::exports {

namespace {

// The error_code overload keeps filesystem_error from escaping, so failures leave as the project's
// own error. A folder that already exists is no failure.
void create_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw io_error_from_errno(ec.value());
}

} // namespace

std::filesystem::path extract_project_package(const std::filesystem::path& projects_dir,
                                              const std::filesystem::path& input_path) {
    package::ZipReader archive(input_path);
    std::filesystem::path folder = projects_dir / ("imported_" + new_uuid_v4_simple());
    create_folders(folder);
    uint64_t n = archive.size();
    for (uint64_t i = 0; i < n; ++i) {
        package::ZipEntryInfo entry = archive.entry(i);
        auto parts = package::safe_entry_parts(entry.name);
        if (!parts || entry.is_special) throw AppError::message(kUnsafePackagePath);
        std::filesystem::path target = folder;
        for (const auto& p : *parts) target /= p;
        if (entry.is_folder) {
            create_folders(target);
            continue;
        }
        // An archive may list a file before its folder or without one.
        create_folders(target.parent_path());
        archive.extract(i, target);
    }
    return folder;
}

} // namespace vantrel::exports
