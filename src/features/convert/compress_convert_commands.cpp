/*
 * Registers the two compress and convert commands: one probes a list of paths, the other runs a
 * whole batch and also passes c.app, so that progress events go out while the reply is still being
 * worked out.
 */
#include "features/convert/compress_convert_commands.h"

#include "features/convert/compress_convert_service.h"

namespace vantrel {

void register_compress_convert_commands(CommandTable& t) {
    t.add("probe_compress_convert_videos", CommandMode::Async, [](CommandContext& c) {
        std::vector<std::string> paths = c.args.text_list("inputPaths");
        return reply_json(write_compress_convert_probe_list(probe_compress_convert_videos(paths, c.st().root_dir)));
    });
    t.add("process_compress_convert_batch", CommandMode::Async, [](CommandContext& c) {
        auto request = c.args.record<CompressConvertBatchRequest>("request");
        return reply_json(
            write_compress_convert_batch_result(process_compress_convert_batch(request, c.st().root_dir, c.app)));
    });
}

} // namespace vantrel
