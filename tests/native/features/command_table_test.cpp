/*
 * Checks that the page and the native side agree on the names, modes and argument keys of the
 * commands. agreed_rows is the reference: the registered table is compared with it in both
 * directions, and real calls are dispatched to see which missing key a command reports.
 * Separately, the page's sources are searched for the commands they send, and each one must be
 * registered. That search is a regular expression over plain text, so one test feeds it small
 * sample files to fix which forms of call it understands. A new command needs a row here, with its
 * required keys in the order they are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "database/migrations.h"
#include "features/command_table.h"
#include "support/temp_dir.h"

using namespace vantrel;

namespace {

// How a payload key is read; decides the sample value that satisfies it.
enum class Kind { Text, OptionalText, Texts, Bool, Integer, Record, Records };

// A key of kind OptionalText is listed for completeness, but no test checks it, since leaving it
// out is not expected to produce an error.
struct Arg {
    const char* key;
    Kind kind;
};

struct Row {
    const char* name;
    CommandMode mode;
    std::vector<Arg> args;
};

constexpr auto S = CommandMode::Sync;
constexpr auto A = CommandMode::Async;
// Short names keep a row of the table on one line. L stands for a list of texts and RL for a list
// of records.
constexpr auto T = Kind::Text, O = Kind::OptionalText, L = Kind::Texts, B = Kind::Bool, I = Kind::Integer,
               R = Kind::Record, RL = Kind::Records;

// Every command the page and the native side agree on: name, mode and keys in reading order.
const std::vector<Row>& agreed_rows() {
    // Built once, on the first call, and shared by reference. The order of the rows does not
    // matter; the order of the keys within a row does.
    static const std::vector<Row> rows = {
        {"export_diagnostic_report", A, {}},
        {"write_renderer_diagnostic", S, {{"event", R}}},
        {"open_log_directory", S, {}},
        {"open_output_file", S, {{"outputPath", T}}},
        {"open_output_folder", S, {{"outputPath", T}}},
        {"bootstrap_project", S, {}},
        {"bootstrap_fresh_project_session", S, {}},
        {"save_project", S, {{"snapshot", R}}},
        {"save_music_library_state", S, {{"snapshot", R}}},
        {"clear_project_workspace", S, {{"projectId", T}}},
        {"create_shot_group", S, {{"projectId", T}}},
        {"update_shot_group", S, {{"shotGroup", R}}},
        {"delete_shot_group", S, {{"shotGroupId", T}}},
        {"duplicate_shot_group", S, {{"shotGroupId", T}}},
        {"reorder_shot_groups", S, {{"projectId", T}, {"orderedIds", L}}},
        {"backup_database_now", S, {}},
        {"export_project_config", S, {{"projectId", T}, {"outputPath", T}}},
        {"import_project_config", S, {{"inputPath", T}}},
        {"export_full_project", S, {{"projectId", T}, {"outputPath", T}, {"includeHistory", B}}},
        {"import_full_project", S, {{"inputPath", T}}},
        {"get_environment_report", A, {}},
        {"run_encoder_self_test", A, {}},
        {"import_asset_files", A, {{"projectId", T}, {"paths", L}, {"shotGroupId", O}, {"progressId", O}}},
        {"import_asset_folder", A, {{"projectId", T}, {"folderPath", T}, {"shotGroupId", O}, {"progressId", O}}},
        {"import_music_files", A, {{"paths", L}, {"progressId", O}}},
        {"calculate_combination_total", S, {{"projectId", T}}},
        {"generate_combinations", S, {{"projectId", T}, {"count", I}, {"seed", T}}},
        {"render_preview", A, {{"request", R}}},
        {"render_plan_now", A, {{"request", R}}},
        {"build_render_argument_plan", A, {{"request", R}}},
        {"read_preview_video_file", A, {{"outputPath", T}}},
        {"confirm_combination_plans_to_queue", S, {{"projectId", T}}},
        {"render_pending_jobs", A, {{"projectId", T}}},
        {"cancel_render_queue", S, {{"projectId", T}}},
        {"list_render_jobs", S, {{"projectId", T}}},
        {"retry_render_job", S, {{"jobId", T}}},
        {"clear_render_jobs", S, {{"projectId", T}}},
        {"clear_completed_render_jobs", S, {{"projectId", T}}},
        {"list_export_records", S, {{"projectId", T}}},
        {"list_duplicate_candidates", S, {{"projectId", T}}},
        {"analyze_music_beats", A, {{"inputPath", T}}},
        {"probe_fixed_audio", A, {{"inputPath", T}}},
        {"probe_fixed_audio_inputs", A, {{"inputPaths", L}, {"progressId", O}}},
        {"render_fixed_audio_plan", A, {{"request", R}}},
        {"cancel_fixed_audio_job", S, {{"jobId", T}}},
        {"probe_split_extract_inputs", A, {{"paths", L}, {"progressId", O}}},
        {"prepare_split_extract_preview", A, {{"inputPath", T}}},
        {"analyze_split_points", A, {{"request", R}}},
        {"process_split_batch", A, {{"request", R}}},
        {"process_recompose_batch", A, {{"request", R}}},
        {"probe_watermark_video", A, {{"inputPath", T}}},
        {"read_watermark_image_file", A, {{"imagePath", T}}},
        {"read_watermark_preview_file", A, {{"previewPath", T}}},
        {"render_add_watermarks", A, {{"requests", RL}}},
        {"render_add_watermark", A, {{"request", R}}},
        {"render_remove_watermark", A, {{"request", R}}},
        {"probe_copy_extract_video", A, {{"inputPath", T}}},
        {"extract_video_copy", A, {{"request", R}}},
        {"export_copy_extract_text", A, {{"request", R}}},
        {"extract_link_copy", A, {{"request", R}}},
        {"cancel_link_copy", A, {{"jobId", T}}},
        {"export_link_extract_srt", A, {{"request", R}}},
        {"probe_gif_video", A, {{"inputPath", T}}},
        {"read_gif_preview_video_file", A, {{"previewPath", T}}},
        {"convert_video_to_gif", A, {{"request", R}}},
        {"probe_compress_convert_videos", A, {{"inputPaths", L}}},
        {"process_compress_convert_batch", A, {{"request", R}}},
        {"list_video_to_audio_folder", S, {{"folderPath", T}}},
        {"process_video_to_audio_batch", A, {{"request", R}}},
        {"cancel_video_to_audio_job", A, {{"jobId", T}}},
    };
    return rows;
}

// Page helpers that take a command's name and hand it on to invokeCommand.
const std::set<std::string> kNameForwarders = {"listRows"};

// A command sent from several places appears once in names, while unread keeps an entry for each
// call so that every place can be found.
struct PageCalls {
    std::set<std::string> names;     // the commands sent
    std::vector<std::string> unread; // "file: call(argument" of each whose command cannot be read
};

// The commands the page sends: the first argument of every invokeCommand
// call in the page's sources (its tests aside), and of each forwarder.
PageCalls page_calls(const std::filesystem::path& ui_src) {
    namespace fs = std::filesystem;
    // Group 1 is a leading "function", 2 the name called, 4 the first argument and 5 its text if
    // it is quoted. The type arguments may nest and run over several lines but cannot contain
    // parentheses. For invokeCommand<T[]>('a', x) group 2 is invokeCommand and group 5 is a; for
    // invokeCommand(name) group 5 is unmatched and group 4 is name.
    static const std::regex call(
        R"((function\s+)?\b([A-Za-z_]\w*)\s*(<[^()]*>)?\(\s*(['"`]([^'"`]*)['"`]|[A-Za-z_]\w*))");
    PageCalls out;
    for (const auto& entry : fs::recursive_directory_iterator(ui_src)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".ts" && ext != ".tsx") || name.find(".test.") != std::string::npos)
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        // True for a file that defines a forwarder, with or without type parameters. The exception
        // below is limited to such files, so a variable called cmd elsewhere is still reported.
        const bool forwards = std::any_of(kNameForwarders.begin(), kNameForwarders.end(), [&](const std::string& f) {
            return body.find("function " + f + "<") != std::string::npos ||
                   body.find("function " + f + "(") != std::string::npos;
        });
        // The matches point into body, which therefore has to outlive the loop.
        for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) {
            const std::smatch& m = *it;
            const std::string callee = m[2];
            // The pattern fits definitions as well as calls. Group 1 sorts out the definitions,
            // whose first "argument" is really a parameter name.
            if (m[1].matched || (callee != "invokeCommand" && !kNameForwarders.contains(callee))) continue;
            if (m[5].matched) out.names.insert(m[5]);
            // A forwarder hands on the name it was given: its callers are read instead.
            else if (!(forwards && callee == "invokeCommand" && m[4] == "cmd"))
                out.unread.push_back(fs::relative(entry.path(), ui_src).string() + ": " + callee + "(" + m[4].str());
        }
    }
    return out;
}

nlohmann::json sample(Kind k) {
    switch (k) {
    case Kind::Text: return "x";
    case Kind::Texts: return nlohmann::json::array();
    case Kind::Bool: return false;
    case Kind::Integer: return 1;
    // The kinds that end up here need no value: the key test skips optional keys and stops at a
    // record before it asks for a sample.
    default: return nullptr;
    }
}

} // namespace

TEST(CommandTable, EveryRegisteredRowHasItsAgreedNameAndMode) {
    std::map<std::string, CommandMode> agreed;
    for (const Row& r : agreed_rows()) agreed[r.name] = r.mode;
    const CommandTable& table = command_table();
    for (const std::string& name : table.names()) {
        auto it = agreed.find(name);
        // Has to be an ASSERT, because the next line reads through the iterator and must not be
        // reached when the name was not found.
        ASSERT_NE(it, agreed.end()) << name << " is not a command the page knows";
        EXPECT_EQ(table.find(name)->mode, it->second) << name;
    }
}

TEST(CommandTable, EveryCommandThePageSendsIsRegistered) {
    const PageCalls calls = page_calls(std::filesystem::path(VANTREL_SOURCE_DIR) / "ui" / "src");
    // A call whose command cannot be read might hide an unregistered name, so it fails the test
    // instead of being passed over. The remedy is a literal name or an entry in kNameForwarders.
    EXPECT_TRUE(calls.unread.empty()) << ::testing::PrintToString(calls.unread);
    // Enough names read that a broken pattern cannot pass as an empty list.
    EXPECT_GT(calls.names.size(), 50u);
    for (const std::string& name : calls.names)
        EXPECT_NE(command_table().find(name), nullptr) << name << " is sent by the page but not registered";
}

// The opposite direction to EveryRegisteredRowHasItsAgreedNameAndMode. It also backs up the key
// test, which passes over agreed rows that are not registered.
TEST(CommandTable, EveryAgreedRowIsRegistered) {
    for (const Row& r : agreed_rows())
        EXPECT_NE(command_table().find(r.name), nullptr) << r.name << " is agreed but not registered";
}

TEST(CommandTable, ThePageCallsAreReadFromEachForm) {
    test::TempDir d;
    struct File {
        const char* name;
        const char* text;
    };
    // One file for each rule: calls on one line and over several, a forwarder with its caller in a
    // subfolder, a definition next to a call with a variable, and a test file that must be
    // ignored.
    const File files[] = {
        {"a.ts", "export const f = () => invokeCommand<string[]>('plain_call', { x });\n"
                 "const g = () =>\n  invokeCommand<Record<string, number>>(\n    \"split_call\",\n  );\n"},
        {"b/c.tsx", "function listRows<T>(cmd: string, id: string) { return invokeCommand<T[]>(cmd, { id }); }\n"
                    "export const h = listRows<Job>('forwarded_call', id);\n"},
        {"d.ts", "export function invokeCommand<T = unknown>(cmd: string) {}\nconst k = invokeCommand(name, {});\n"},
        {"e.test.ts", "invokeCommand('only_in_a_test');\n"},
    };
    for (const File& f : files) {
        std::filesystem::create_directories((d / f.name).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before page_calls reads it.
        std::ofstream(d / f.name) << f.text;
    }
    const PageCalls calls = page_calls(d.path());
    // Of the forwarder file only its caller's name counts: the inner invokeCommand(cmd, ...) is
    // dropped because the file defines listRows. In d.ts the definition is skipped, which leaves
    // the call with name as the single unread entry.
    EXPECT_EQ(calls.names, (std::set<std::string>{"forwarded_call", "plain_call", "split_call"}));
    EXPECT_EQ(calls.unread, std::vector<std::string>{"d.ts: invokeCommand(name"});
}

TEST(CommandTable, EveryRegisteredRowReadsItsKeysInOrder) {
    // Each required key in turn is left out while the ones before it are
    // given: the answer must name that key, so names and order match.
    test::TempDir d;
    auto state = std::make_shared<AppState>(make_app_state(derive_app_paths(d / "root", false), std::nullopt));
    create_app_folders(state->paths);
    run_migrations(state->paths.database_path, state->paths.backups_dir);
    // The function passed here runs each job at once on the calling thread, so the reply has
    // arrived when dispatch returns. With a real worker, got would be read too early, and a late
    // reply would write to a variable that no longer exists.
    Dispatcher dispatcher(
        command_table(), [](std::function<void()> f) { f(); }, d / "crash");
    dispatcher.set_state(state);

    for (const Row& row : agreed_rows()) {
        if (!command_table().find(row.name)) continue; // reported by EveryAgreedRowIsRegistered
        nlohmann::json given = nlohmann::json::object();
        // For reorder_shot_groups the first call has no arguments and must name projectId; the
        // second gives projectId as "x" and must name orderedIds. A complete set of arguments is
        // never dispatched, and a row without required keys is not dispatched at all, so no
        // command gets to do its work here.
        for (const Arg& arg : row.args) {
            if (arg.kind == Kind::OptionalText) continue;
            // Starts as a success with a text of its own, so a command that does not reply fails
            // both expectations below.
            CommandReply got{true, "(no reply)"};
            CommandCall c;
            c.name = row.name;
            // A copy, because the call is moved away while given goes on growing for the following
            // keys.
            c.args = given;
            c.reply = [&](CommandReply r) { got = std::move(r); };
            ASSERT_TRUE(dispatcher.dispatch(std::move(c))) << row.name;
            EXPECT_FALSE(got.ok) << row.name;
            EXPECT_EQ(got.text, "invalid args `" + std::string(arg.key) + "` for command `" + row.name + "`: command " +
                                    row.name + " missing required key " + arg.key);
            // In the table a record is the sole key of its row, so stopping here leaves no later
            // key unchecked. A row with a key after a record would need a real sample.
            if (arg.kind == Kind::Record || arg.kind == Kind::Records) break; // no neutral sample
            given[arg.key] = sample(arg.kind);
        }
    }
}
