#include "features/command_table.h"

#include "features/system/commands.h"
#include "features/fixed_audio/beat_commands.h"
#include "features/planning/commands.h"
#include "features/convert/compress_convert_commands.h"
#include "features/convert/commands.h"
#include "features/fixed_audio/commands.h"
#include "features/library/commands.h"
#include "features/transcription/commands.h"
#include "features/system/environment_commands.h"
#include "features/queue/commands.h"
#include "features/project/commands.h"
#include "features/render/commands.h"
#include "features/split/commands.h"
#include "features/convert/video_to_audio_commands.h"
#include "features/watermark/commands.h"

namespace vantrel {

// One line per feature; each feature's file adds its own rows.
const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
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
