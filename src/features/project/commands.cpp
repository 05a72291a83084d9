/*
 * Registers the page's commands for projects, shot groups, the music library state, and export and
 * import. Each handler reads its arguments, calls one function of the store, exports or db code,
 * and shapes the result as text, JSON or null. The handlers keep no state of their own: paths and
 * the database location come from the context on each call.
 */
#include "features/project/commands.h"

#include "database/migrations.h"
#include "features/project/export_service.h"
#include "features/project/project_service.h"
#include "utils/utf8.h"

namespace vantrel {

namespace {

db::DatabaseHandle handle_of(const CommandContext& c) { return db::database_paths(c.st().database_path); }

// Takes the snapshot by value so that it can be moved into the reply instead of copied.
CommandReply reply_snapshot(records::ProjectSnapshot s) {
    // The text has to be written first, since the next line moves the snapshot away.
    std::string text = store::write_project_snapshot_text(s);
    auto held = std::make_shared<const records::ProjectSnapshot>(std::move(s));
    CommandReply r = reply_json(std::move(text));
    r.hold = std::move(held); // a large project takes a while to free: not before the page has its answer
    return r;
}

CommandReply reply_shot_group(const records::ShotGroup& g) { return reply_json(records::write_shot_group_compact(g)); }

records::ProjectSnapshot snapshot_arg(const CommandContext& c) {
    return c.args.record<records::ProjectSnapshot>("snapshot");
}

} // namespace

void register_project_commands(CommandTable& t) {
    const auto sync = CommandMode::Sync;
    t.add("backup_database_now", sync, [](CommandContext& c) {
        return reply_text(path_text(db::backup_database_now(c.st().database_path, c.st().paths.backups_dir)));
    });
    // Replies with the text the save itself returns, so the handler builds no second snapshot.
    t.add("save_project", sync, [](CommandContext& c) {
        return reply_json(store::save_project_snapshot_text(handle_of(c), snapshot_arg(c)));
    });
    t.add("bootstrap_project", sync,
          [](CommandContext& c) { return reply_json(store::load_or_create_latest_project_text(handle_of(c))); });
    t.add("bootstrap_fresh_project_session", sync, [](CommandContext& c) {
        return reply_json(store::open_project_session(handle_of(c), *c.st().session_start));
    });
    t.add("clear_project_workspace", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_snapshot(store::clear_project_workspace(handle_of(c), project_id));
    });

    t.add("create_shot_group", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_shot_group(store::create_shot_group(handle_of(c), project_id));
    });
    t.add("update_shot_group", sync, [](CommandContext& c) {
        records::ShotGroup group = c.args.record<records::ShotGroup>("shotGroup");
        return reply_shot_group(store::update_shot_group(handle_of(c), group));
    });
    t.add("delete_shot_group", sync, [](CommandContext& c) {
        std::string id = c.args.text("shotGroupId");
        store::delete_shot_group(handle_of(c), id);
        return reply_null();
    });
    t.add("duplicate_shot_group", sync, [](CommandContext& c) {
        std::string id = c.args.text("shotGroupId");
        return reply_shot_group(store::duplicate_shot_group(handle_of(c), id));
    });
    // Answers with the whole project, not just the groups, so the page can replace its state in
    // one go.
    t.add("reorder_shot_groups", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        std::vector<std::string> ids = c.args.text_list("orderedIds");
        return reply_snapshot(store::reorder_shot_groups(handle_of(c), project_id, ids));
    });

    // Takes a full snapshot under the same argument name as save_project, but replies with null,
    // so the page gets no updated project back.
    t.add("save_music_library_state", sync, [](CommandContext& c) {
        store::save_music_library_state(handle_of(c), snapshot_arg(c));
        return reply_null();
    });

    t.add("export_project_config", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        std::string output = c.args.text("outputPath");
        return reply_json(
            write_exported_file_info_compact(exports::write_project_config_file(handle_of(c), project_id, output)));
    });
    // Gets only the file path and no database handle: the reply is the snapshot read from the
    // file, and this handler does not save it to the database.
    t.add("import_project_config", sync, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_snapshot(exports::read_project_config_file(input));
    });
    t.add("export_full_project", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        std::string output = c.args.text("outputPath");
        bool history = c.args.boolean("includeHistory");
        // The temp folder is passed in along with the output path, unlike in
        // export_project_config, which needs only the output path.
        return reply_json(write_exported_file_info_compact(
            exports::write_project_package(handle_of(c), project_id, output, history, c.st().paths.temp_dir)));
    });
    // Replies with the path the extraction returns, not with a snapshot as import_project_config
    // does, and hands over the projects folder instead of a database handle.
    t.add("import_full_project", sync, [](CommandContext& c) {
        std::string input = c.args.text("inputPath");
        return reply_text(path_text(exports::extract_project_package(c.st().paths.projects_dir, input)));
    });
}

} // namespace vantrel
