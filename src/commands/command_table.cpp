/*
 * Builds the application's one CommandTable by letting each feature add its rows, then hands the
 * same const table to every caller.
 */
#include "commands/command_table.h"

#include "commands/app_shell.h"
#include "commands/beat_mix.h"
#include "commands/combination.h"
#include "commands/compress_convert.h"
#include "commands/gif.h"
#include "commands/fixed_audio_mix.h"
#include "commands/library.h"
#include "commands/link_extract.h"
#include "commands/media.h"
#include "commands/plan.h"
#include "commands/project.h"
#include "commands/render.h"
#include "commands/split_extract.h"
#include "commands/video_to_audio.h"
#include "commands/watermark.h"

namespace vantrel {

// One line per feature; each feature's file adds its own rows.
const CommandTable& command_table() {
    // Built on the first call; threads arriving meanwhile wait until it is complete. The table is
    // never changed afterwards, so pointers to its specs stay good until static destruction.
    static const CommandTable table = [] {
        CommandTable t;
        // CommandTable::add replaces a row of the same name without an error, so the later
        // registration wins if two features share one.
        register_app_shell_commands(t);
        register_beat_mix_commands(t);
        register_combination_commands(t);
        register_compress_convert_commands(t);
        register_gif_commands(t);
        register_fixed_audio_mix_commands(t);
        register_library_commands(t);
        register_link_extract_commands(t);
        register_media_commands(t);
        register_plan_commands(t);
        register_project_commands(t);
        register_render_commands(t);
        register_split_extract_commands(t);
        register_video_to_audio_commands(t);
        register_watermark_commands(t);
        return t;
    }();
    return table;
}

} // namespace vantrel
