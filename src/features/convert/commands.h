#pragma once
#include "app/dispatch.h"

namespace vantrel {

// convert_video_to_gif, probe_gif_video, read_gif_preview_video_file.
void register_gif_commands(CommandTable& table);

} // namespace vantrel
