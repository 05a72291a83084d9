#pragma once
#include "app/dispatch.h"

namespace vantrel {

// process_video_to_audio_batch, cancel_video_to_audio_job, list_video_to_audio_folder.
void register_video_to_audio_commands(CommandTable& table);

} // namespace vantrel
