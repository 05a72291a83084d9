/*
 * Gives the two result structs their field tables and turns filled structs into compact text
 * through compact_text.
 */
#include "records/tool_results.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(OutputFileResult, "OutputFileResult") {
    using R = OutputFileResult;
    return {
        field<&R::output_path>("output_path"),
        field<&R::duration_ms>("duration_ms"),
        field<&R::file_size>("file_size"),
    };
}

VANTREL_RECORD_FIELDS(ToolJobProgress, "ToolJobProgress") {
    using R = ToolJobProgress;
    return {
        field<&R::job_id>("job_id"),
        field<&R::progress>("progress"),
        field<&R::out_time_ms>("out_time_ms"),
        field<&R::message>("message"),
    };
}

std::string write_output_file_result(const OutputFileResult& r) { return compact_text(r); }

std::string tool_job_progress_json(const std::string& job_id, double progress, int64_t out_time_ms,
                                   const std::string& message) {
    // The values are matched by position, so they must follow the member order of ToolJobProgress;
    // job_id and message are both strings and would swap without a compile error.
    return compact_text(ToolJobProgress{job_id, progress, out_time_ms, message});
}

} // namespace vantrel::records
