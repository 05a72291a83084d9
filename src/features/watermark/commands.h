#pragma once
#include "app/dispatch.h"

namespace vantrel {

// probe_watermark_video, read_watermark_image_file, read_watermark_preview_file,
// render_add_watermarks, render_add_watermark, render_remove_watermark.
void register_watermark_commands(CommandTable& table);

} // namespace vantrel
