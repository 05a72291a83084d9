#pragma once
#include "app/dispatch.h"

namespace vantrel {

// convert_video_to_gif, probe_gif_video, read_gif_preview_video_file;
// probe_compress_convert_videos, process_compress_convert_batch;
// process_video_to_audio_batch, cancel_video_to_audio_job, list_video_to_audio_folder.
void register_convert_commands(CommandTable& table);

} // namespace vantrel
