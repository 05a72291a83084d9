/*
 * Collects path, digest and size of an exported file and writes them as compact JSON. The field
 * table is declared here and not in the header, which keeps the record engine out of the header's
 * includes.
 */
#include "records/exported_file.h"

#include "records/record_engine.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::records {
VANTREL_RECORD_TABLE(ExportedFileInfo)

VANTREL_RECORD_FIELDS(ExportedFileInfo, "ExportedFileInfo") {
    using R = ExportedFileInfo;
    return {
        field<&R::output_path>("output_path"),
        field<&R::sha256>("sha256"),
        field<&R::file_size>("file_size"),
    };
}
} // namespace vantrel::records

namespace vantrel {

ExportedFileInfo exported_file_info(const fs::path& path) {
    ExportedFileInfo info;
    info.file_size = file_size_or_zero(path);
    // A failed digest does not fail the answer: sha256 is left empty, and path and size are still
    // reported.
    try {
        info.sha256 = sha256_file(path);
    } catch (...) {
        info.sha256.clear();
    }
    info.output_path = path_text(path);
    return info;
}

std::string write_exported_file_info_compact(const ExportedFileInfo& info) { return records::compact_text(info); }

} // namespace vantrel
