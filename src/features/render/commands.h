#pragma once
#include "app/dispatch.h"

namespace vantrel {

// render_preview, render_plan_now, build_render_argument_plan, read_preview_video_file.
void register_render_commands(CommandTable& table);

} // namespace vantrel
