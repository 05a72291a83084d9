/*
 * Connects the split and recompose commands to the dispatcher. A handler reads its arguments by
 * name, calls the service function with the application's root folder and returns the result as
 * compact JSON, or as plain text for the path of a preview.
 */
#include "features/split/commands.h"

#include "features/split/split_extract_service.h"
#include "records/record_engine.h"
#include "utils/utf8.h"

namespace vantrel {

using namespace split;

void register_split_commands(CommandTable& t) {
    t.add("probe_split_extract_inputs", CommandMode::Async, [](CommandContext& c) {
        std::vector<std::string> paths = c.args.text_list("paths");
        // The progress id is optional, and the emitter made from it goes through the whole probe.
        records::ProgressEmitter progress = records::progress_emitter(c.app, c.args.optional_text("progressId"));
        return reply_json(
            write_split_video_info_list_compact(probe_split_extract_inputs(c.st().root_dir, paths, progress)));
    });
    t.add("prepare_split_extract_preview", CommandMode::Async, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_text(path_text(prepare_split_extract_preview(c.st().paths.cache_dir, c.st().root_dir, input)));
    });
    t.add("analyze_split_points", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::SplitAnalysisRequest>("request");
        return reply_json(records::compact_text(analyze_split_points(c.st().root_dir, request)));
    });
    // Both batches take the application itself as their event sink and report progress under the
    // job_id of the request, so they read no separate progress id.
    t.add("process_split_batch", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::SplitBatchRequest>("request");
        return reply_json(write_split_batch_result_compact(process_split_batch(c.st().root_dir, request, c.app)));
    });
    t.add("process_recompose_batch", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::RecomposeBatchRequest>("request");
        return reply_json(write_split_batch_result_compact(process_recompose_batch(c.st().root_dir, request, c.app)));
    });
}

} // namespace vantrel
