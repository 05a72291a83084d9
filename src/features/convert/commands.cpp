/*
 * Connects the names of the convert commands to their services. Each handler reads its arguments
 * by key, passes them on with the folders from the application state, and turns the result into a
 * reply. The three commands that process media also pass c.app, which the compress batch uses to
 * send progress events.
 */
#include "features/convert/commands.h"

#include "features/convert/compress_convert_service.h"
#include "features/convert/gif_service.h"
#include "features/convert/video_to_audio_service.h"
#include "records/record_engine.h"

namespace vantrel {

void register_convert_commands(CommandTable& t) {
    t.add("convert_video_to_gif", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<GifConvertRequest>("request");
        return reply_json(write_output_file_result(convert_video_to_gif(request, c.st().root_dir, c.app)));
    });
    t.add("probe_gif_video", CommandMode::Async, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_json(write_gif_probe_result(probe_gif_video(input, c.st().root_dir, c.st().paths.cache_dir)));
    });
    // The service already returns JSON here, so no write_ function stands between it and the
    // reply.
    t.add("read_gif_preview_video_file", CommandMode::Async, [](CommandContext& c) {
        std::string preview = c.args.text("previewPath");
        return reply_json(read_gif_preview_json(preview, c.st().paths.cache_dir));
    });
    t.add("probe_compress_convert_videos", CommandMode::Async, [](CommandContext& c) {
        std::vector<std::string> paths = c.args.text_list("inputPaths");
        return reply_json(write_compress_convert_probe_list(probe_compress_convert_videos(paths, c.st().root_dir)));
    });
    t.add("process_compress_convert_batch", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<CompressConvertBatchRequest>("request");
        return reply_json(
            write_compress_convert_batch_result(process_compress_convert_batch(request, c.st().root_dir, c.app)));
    });
    // The only command here that runs in Sync mode.
    t.add("list_video_to_audio_folder", CommandMode::Sync, [](CommandContext& c) {
        return reply_json(records::compact_text(scan_mp4_folder(c.args.text("folderPath"))));
    });
    // Shares video_to_audio_jobs with the cancel command below. Both must use the same object, or
    // a cancel could not reach the running batch by its job id.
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
