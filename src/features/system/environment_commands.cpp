/*
 * Registers the environment report, the encoder self-test and the diagnostic export with the
 * dispatcher. Each handler runs the service function on the context's state and replies with JSON
 * or the path's text.
 */
#include "features/system/environment_commands.h"

#include "features/system/environment_service.h"
#include "utils/utf8.h"

namespace vantrel {

void register_media_commands(CommandTable& t) {
    t.add("get_environment_report", CommandMode::Async, [](CommandContext& c) {
        return reply_json(write_environment_report_compact(check_environment(c.st())));
    });
    t.add("run_encoder_self_test", CommandMode::Async, [](CommandContext& c) {
        return reply_json(write_encoder_test_results_compact(run_encoder_self_test(c.st())));
    });
    t.add("export_diagnostic_report", CommandMode::Async, [](CommandContext& c) {
        return reply_text(path_text(export_diagnostic_report(c.st())));
    });
}

} // namespace vantrel
