/*
 * Connects three command names to the video-to-audio service, turning arguments into calls and
 * results into JSON or boolean replies. The batch and its cancellation use the same job registry
 * from the app state, which is how a cancel command reaches a batch that is still running.
 */
#include "features/convert/video_to_audio_commands.h"

#include "records/json_core.h"
#include "features/convert/video_to_audio_service.h"

namespace vantrel {

void register_video_to_audio_commands(CommandTable& t) {
    t.add("list_video_to_audio_folder", CommandMode::Sync, [](CommandContext& c) {
        std::vector<std::string> files = scan_mp4_folder(c.args.text("folderPath"));
        std::string o = "[";
        for (size_t i = 0; i < files.size(); ++i) {
            // No comma before the first item, so an empty folder gives "[]".
            if (i) o += ',';
            records::write_json_string(o, files[i]);
        }
        return reply_json(o + "]");
    });
    t.add("process_video_to_audio_batch", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<VideoToAudioBatchRequest>("request");
        return reply_json(write_video_to_audio_batch_result(
            process_video_to_audio_batch(request, c.st().root_dir, *c.st().video_to_audio_jobs, c.app)));
    });
    t.add("cancel_video_to_audio_job", CommandMode::Async, [](CommandContext& c) {
        std::string id = c.args.text("jobId");
        return reply_bool(cancel_video_to_audio_job(*c.st().video_to_audio_jobs, id));
    });
}

} // namespace vantrel
