#include "features/convert/commands.h"

#include "features/convert/gif_service.h"

namespace vantrel {

void register_gif_commands(CommandTable& t) {
    t.add("convert_video_to_gif", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<GifConvertRequest>("request");
        return reply_json(write_output_file_result(convert_video_to_gif(request, c.st().root_dir, c.app)));
    });
    t.add("probe_gif_video", CommandMode::Async, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_json(write_gif_probe_result(probe_gif_video(input, c.st().root_dir, c.st().paths.cache_dir)));
    });
    t.add("read_gif_preview_video_file", CommandMode::Async, [](CommandContext& c) {
        std::string preview = c.args.text("previewPath");
        return reply_json(read_gif_preview_json(preview, c.st().paths.cache_dir));
    });
}

} // namespace vantrel
