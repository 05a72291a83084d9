#pragma once
#include "app/dispatch.h"

namespace vantrel {

// The project store: backup_database_now, save_project, bootstrap_project,
// bootstrap_fresh_project_session, clear_project_workspace, the five
// shot-group commands, save_music_library_state, export_project_config,
// import_project_config, export_full_project and import_full_project.
void register_project_commands(CommandTable& table);

} // namespace vantrel
