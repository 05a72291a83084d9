#pragma once
#include "app/crash.h"
#include "app/dispatch.h"

namespace vantrel {

void register_app_shell_commands(CommandTable& table);

// Bodies, callable without the dispatcher.
std::filesystem::path write_renderer_diagnostic(const AppState& state, const DiagnosticEvent& event);
void open_output_file(AppHandle* app, const std::string& output_path);
void open_output_folder(const std::string& output_path);
void open_log_directory(const AppState& state);

} // namespace vantrel
