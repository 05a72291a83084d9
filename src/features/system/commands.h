#pragma once
#include "app/crash.h"
#include "app/dispatch.h"

namespace vantrel {

// write_renderer_diagnostic, open_log_directory, open_output_file, open_output_folder;
// get_environment_report, run_encoder_self_test, export_diagnostic_report.
void register_system_commands(CommandTable& table);

// Bodies, callable without the dispatcher.
std::filesystem::path write_renderer_diagnostic(const AppState& state, const DiagnosticEvent& event);
void open_output_file(AppHandle* app, const std::string& output_path);
void open_output_folder(const std::string& output_path);
void open_log_directory(const AppState& state);

} // namespace vantrel
