/*
 * Registers three asynchronous commands that import video files, a whole folder or music files
 * into the library. Each handler reads its arguments by name, builds a progress emitter from the
 * optional progressId, runs the matching library import on a handle made from the app state, and
 * replies with the result as compact JSON.
 */
#include "features/library/commands.h"

#include "features/library/library_service.h"

namespace vantrel {

using namespace library;

void register_library_commands(CommandTable& t) {
    t.add("import_asset_files", CommandMode::Async, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        std::vector<std::string> paths = c.args.text_list("paths");
        std::optional<std::string> shot_group_id = c.args.optional_text("shotGroupId");
        records::ProgressEmitter progress = records::progress_emitter(c.app, c.args.optional_text("progressId"));
        return reply_json(write_asset_import_result_compact(
            import_video_files(database_handle_for_import(c.st()), project_id, paths, shot_group_id, progress)));
    });
    t.add("import_asset_folder", CommandMode::Async, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        std::string folder_path = c.args.text("folderPath");
        std::optional<std::string> shot_group_id = c.args.optional_text("shotGroupId");
        records::ProgressEmitter progress = records::progress_emitter(c.app, c.args.optional_text("progressId"));
        return reply_json(write_asset_import_result_compact(
            import_asset_folder(database_handle_for_import(c.st()), project_id, folder_path, shot_group_id, progress)));
    });
    // Takes no projectId or shotGroupId: music rows are stored without a project tag or a shot
    // group link. Inputs that fail come back inside the result's failed list, so the reply can
    // hold successes and failures together.
    t.add("import_music_files", CommandMode::Async, [](CommandContext& c) {
        std::vector<std::string> paths = c.args.text_list("paths");
        records::ProgressEmitter progress = records::progress_emitter(c.app, c.args.optional_text("progressId"));
        return reply_json(
            write_music_import_result_compact(import_music_files(database_handle_for_import(c.st()), paths, progress)));
    });
}

} // namespace vantrel
