#pragma once
#include "app/dispatch.h"

namespace vantrel {

// probe_compress_convert_videos, process_compress_convert_batch.
void register_compress_convert_commands(CommandTable& table);

} // namespace vantrel
