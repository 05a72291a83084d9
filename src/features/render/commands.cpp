/*
 * Connects command names to the render functions. A handler reads its arguments from the command
 * context, makes one render call and serialises what comes back as the JSON reply. Failures are
 * not caught here, so an exception from parsing or rendering leaves the handler.
 */
#include "features/render/commands.h"

#include "features/render/render_argument_plan.h"
#include "features/render/render_service.h"

namespace vantrel {

void register_render_commands(CommandTable& t) {
    t.add("render_preview", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::PreviewRenderRequest>("request");
        return reply_json(records::write_render_result_compact(render::render_preview(c.st(), request)));
    });
    t.add("render_plan_now", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::PlanRenderRequest>("request");
        return reply_json(records::write_render_result_compact(render::render_plan_now(c.st(), request)));
    });
    t.add("build_render_argument_plan", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<records::AdvancedRenderRequest>("request");
        // Planning takes just the root directory from the state, to find ffmpeg's encoder list.
        return reply_json(
            records::write_render_argument_plan_compact(render::build_render_argument_plan(c.st().root_dir, request)));
    });
    // Takes a bare text argument rather than a request record, and replies with the file's bytes
    // as a JSON array.
    t.add("read_preview_video_file", CommandMode::Async, [](CommandContext& c) {
        std::string path = c.args.text("outputPath");
        return reply_json(render::bytes_json_array(render::read_preview_video_file(c.st(), path)));
    });
}

} // namespace vantrel
