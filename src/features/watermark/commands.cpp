/*
 * Connects the page's watermark commands to the watermark service. A handler reads its arguments
 * by name, calls one service function and turns the result into a JSON reply. Handlers that need
 * application state take it from the command context, and the render handlers also pass on the app
 * as the receiver of progress events.
 */
#include "features/watermark/commands.h"

#include "features/render/render_service.h"
#include "features/watermark/watermark_service.h"

namespace vantrel {

using namespace watermark;

void register_watermark_commands(CommandTable& t) {
    t.add("probe_watermark_video", CommandMode::Async, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_json(write_probe_result(probe_watermark_video(c.st(), input)));
    });
    t.add("read_watermark_image_file", CommandMode::Async, [](CommandContext& c) {
        std::string image = c.args.text("imagePath");
        return reply_json(render::bytes_json_array(read_watermark_image_file(image)));
    });
    t.add("read_watermark_preview_file", CommandMode::Async, [](CommandContext& c) {
        std::string preview = c.args.text("previewPath");
        return reply_json(render::bytes_json_array(read_watermark_preview_file(c.st(), preview)));
    });
    t.add("render_add_watermarks", CommandMode::Async, [](CommandContext& c) {
        // The argument is a list, not a single record, so it gets a reader of its own.
        auto layers = c.args.record("requests", [](const nlohmann::json& v) {
            return records::Codec<std::vector<AddWatermarkRequest>>::read_value(v);
        });
        return reply_json(write_output_file_result(render_add_watermarks(c.st(), layers, c.app)));
    });
    t.add("render_add_watermark", CommandMode::Async, [](CommandContext& c) {
        auto layer = c.args.record<AddWatermarkRequest>("request");
        // One layer is sent as a list of one, so it meets the same checks as several layers.
        return reply_json(write_output_file_result(render_add_watermarks(c.st(), {layer}, c.app)));
    });
    t.add("render_remove_watermark", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<RemoveWatermarkRequest>("request");
        return reply_json(write_output_file_result(render_remove_watermark(c.st(), request, c.app)));
    });
}

} // namespace vantrel
