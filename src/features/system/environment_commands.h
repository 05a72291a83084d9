#pragma once
#include "app/dispatch.h"

namespace vantrel {

// get_environment_report, run_encoder_self_test, export_diagnostic_report.
void register_media_commands(CommandTable& table);

} // namespace vantrel
