#pragma once
#include "app/dispatch.h"

namespace vantrel {

// import_asset_files, import_asset_folder, import_music_files.
void register_library_commands(CommandTable& table);

} // namespace vantrel
