#include "records/tool_results.h"

#include "records/json_core.h"

namespace vantrel::records {

std::string write_output_file_result(const OutputFileResult& r) {
    std::string o = "{\"output_path\":";
    write_json_string(o, r.output_path);
    o += ",\"duration_ms\":";
    append_i64(o, r.duration_ms);
    o += ",\"file_size\":";
    append_i64(o, r.file_size);
    o += '}';
    return o;
}

std::string tool_job_progress_json(const std::string& job_id, double progress, int64_t out_time_ms,
                                   const std::string& message) {
    std::string o = "{\"job_id\":";
    write_json_string(o, job_id);
    o += ",\"progress\":";
    append_f64(o, progress);
    o += ",\"out_time_ms\":";
    append_i64(o, out_time_ms);
    o += ",\"message\":";
    write_json_string(o, message);
    o += '}';
    return o;
}

} // namespace vantrel::records
