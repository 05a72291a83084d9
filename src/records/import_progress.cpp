/*
 * Builds the progress payload of a file import and sends it to the page when the page asked for
 * it. The caller makes one emitter from its sink and optional id, then passes it along with each
 * step's counts.
 */
#include "records/import_progress.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(MaterialImportProgress, "MaterialImportProgress") {
    using R = MaterialImportProgress;
    return {
        field<&R::request_id>("request_id"),
        field<&R::completed>("completed"),
        field<&R::total>("total"),
        field<&R::current_file>("current_file"),
    };
}

ProgressEmitter progress_emitter(EventSink* sink, const std::optional<std::string>& progress_id) {
    // Only a missing id turns reporting off; an id that is present but empty still keeps the sink.
    if (!progress_id) return {};
    return ProgressEmitter{sink, *progress_id};
}

std::string material_import_progress_json(std::string_view request_id, uint64_t completed, uint64_t total,
                                          std::string_view current_file) {
    // Filled by position, so the order must match the struct: swapping completed and total there
    // would compile and report wrong counts.
    return compact_text(MaterialImportProgress{std::string(request_id), completed, total, std::string(current_file)});
}

void emit_material_import_progress(const ProgressEmitter& emitter, uint64_t completed, uint64_t total,
                                   std::string_view current_file) noexcept {
    // Tested before the JSON is built, so a silent import does no formatting work.
    if (!emitter.sink) return;
    emit_quietly(emitter.sink, kMaterialImportProgressEvent,
                 material_import_progress_json(emitter.request_id, completed, total, current_file));
}

} // namespace vantrel::records
