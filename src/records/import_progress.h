#pragma once
// The progress of an import that walks many files (materials, audio, split
// sources): the "material-import-progress" payload and the emitter the page's
// progress id asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_engine.h"
#include "utils/event_sink.h"

namespace vantrel::records {

inline constexpr const char* kMaterialImportProgressEvent = "material-import-progress";

// The payload of "material-import-progress".
struct MaterialImportProgress {
    std::string request_id;
    uint64_t completed = 0;
    uint64_t total = 0;
    std::string current_file;
};

// Holds the sink only when the caller gave a progress id.
struct ProgressEmitter {
    EventSink* sink = nullptr;
    std::string request_id;
};
ProgressEmitter progress_emitter(EventSink* sink, const std::optional<std::string>& progress_id);

// {"request_id":...,"completed":n,"total":n,"current_file":...}
std::string material_import_progress_json(std::string_view request_id, uint64_t completed, uint64_t total,
                                          std::string_view current_file);
// Sends nothing without a sink; a failure to send is dropped.
void emit_material_import_progress(const ProgressEmitter& emitter, uint64_t completed, uint64_t total,
                                   std::string_view current_file) noexcept;

VANTREL_RECORD_TABLE(MaterialImportProgress)

} // namespace vantrel::records
