/*
 * Builds the application's single command table by letting each feature add its own rows, then
 * hands out the same table to every caller. A new feature needs its header and its register call
 * here, or its commands cannot be found.
 */
#include "features/command_table.h"

#include "features/convert/commands.h"
#include "features/fixed_audio/commands.h"
#include "features/library/commands.h"
#include "features/planning/commands.h"
#include "features/project/commands.h"
#include "features/queue/commands.h"
#include "features/render/commands.h"
#include "features/split/commands.h"
#include "features/system/commands.h"
#include "features/transcription/commands.h"
#include "features/watermark/commands.h"

namespace vantrel {

// One line per feature; each feature's commands.cpp adds its own rows.
const CommandTable& command_table() {
    // Built on the first call; C++ makes other threads wait until it is complete. After that it is
    // const, so the returned reference stays valid for later calls.
    static const CommandTable table = [] {
        CommandTable t;
        register_convert_commands(t);
        register_fixed_audio_commands(t);
        register_library_commands(t);
        register_planning_commands(t);
        register_project_commands(t);
        register_queue_commands(t);
        register_render_commands(t);
        register_split_commands(t);
        register_system_commands(t);
        register_transcription_commands(t);
        register_watermark_commands(t);
        return t;
    }();
    return table;
}

} // namespace vantrel
