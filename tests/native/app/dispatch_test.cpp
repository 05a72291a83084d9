#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/crash.h"
#include "app/dispatch.h"
#include "records/json_reader.h"
#include "support/temp_dir.h"

using namespace vantrel;

namespace {

// Rows shaped like real ones: the kinds of argument each reads.
CommandTable sample_table() {
    CommandTable t;
    t.add("list_render_jobs", CommandMode::Sync,
          [](CommandContext& c) { return reply_text("jobs of " + c.args.text("projectId")); });
    t.add("generate_combinations", CommandMode::Sync, [](CommandContext& c) {
        c.args.text("projectId");
        return reply_int(c.args.integer("count"));
    });
    t.add("import_asset_files", CommandMode::Async, [](CommandContext& c) {
        c.args.text("projectId");
        auto paths = c.args.text_list("paths");
        auto group = c.args.optional_text("shotGroupId");
        return reply_text(group ? "group " + *group : "no group, " + std::to_string(paths.size()) + " paths");
    });
    t.add("export_full_project", CommandMode::Sync,
          [](CommandContext& c) { return reply_bool(c.args.boolean("includeHistory")); });
    t.add("io_failure", CommandMode::Sync,
          [](CommandContext&) -> CommandReply { throw AppError::io("No such file or directory (os error 2)"); });
    t.add("faulty", CommandMode::Sync,
          [](CommandContext&) -> CommandReply { throw std::out_of_range("vector index 9"); });
    t.add("faulty_async", CommandMode::Async, [](CommandContext&) -> CommandReply { throw 42; });
    return t;
}

struct Harness {
    test::TempDir tmp;
    CommandTable table = sample_table();
    std::vector<std::thread> tasks;
    Dispatcher dispatcher{table, [this](std::function<void()> f) { tasks.emplace_back(std::move(f)); },
                          tmp.path() / "logs"};
    ~Harness() {
        for (auto& t : tasks) t.join();
    }

    // Calls and waits for the answer; nullopt when the name is unknown.
    std::optional<CommandReply> call(const std::string& name, nlohmann::json args, bool bytes = false) {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<CommandReply> got;
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.bytes_payload = bytes;
        c.reply = [&](CommandReply r) {
            std::lock_guard l(mu);
            got = std::move(r);
            cv.notify_all();
        };
        if (!dispatcher.dispatch(std::move(c))) return std::nullopt;
        std::unique_lock l(mu);
        cv.wait(l, [&] { return got.has_value(); });
        return got;
    }
};

} // namespace

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    for (const char* name : {"List_render_jobs", "list_render_jobs ", "list-render-jobs", "list_render", ""})
        EXPECT_FALSE(h.call(name, {{"projectId", "p"}})) << "'" << name << "'";
    EXPECT_TRUE(h.call("list_render_jobs", {{"projectId", "p"}}));
}

TEST(Dispatch, AnswersTable) {
    struct Case {
        const char* name;
        nlohmann::json args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"list_render_jobs", nlohmann::json::object(), false,
         "invalid args `projectId` for command `list_render_jobs`: command list_render_jobs missing required key "
         "projectId"},
        {"list_render_jobs", {{"projectId", "p1"}, {"extra", {1, 2}}}, true, "\"jobs of p1\""},
        {"list_render_jobs", {{"projectId", 5}}, false,
         "invalid args `projectId` for command `list_render_jobs`: invalid type: integer `5`, expected a string"},
        {"generate_combinations", {{"projectId", "p"}, {"count", 1.5}}, false,
         "invalid args `count` for command `generate_combinations`: invalid type: floating point `1.5`, expected i64"},
        {"generate_combinations", {{"projectId", "p"}, {"count", 12}}, true, "12"},
        {"export_full_project", {{"includeHistory", "true"}}, false,
         "invalid args `includeHistory` for command `export_full_project`: invalid type: string \"true\", expected a "
         "boolean"},
        {"import_asset_files", {{"projectId", "p"}, {"paths", {"/a", "/b"}}, {"shotGroupId", nullptr}}, true,
         "\"no group, 2 paths\""},
        {"import_asset_files", {{"projectId", "p"}, {"paths", {"/a"}}}, true, "\"no group, 1 paths\""},
        {"import_asset_files", {{"projectId", "p"}, {"paths", {"/a"}}, {"shotGroupId", "g"}}, true, "\"group g\""},
        {"import_asset_files", {{"projectId", "p"}, {"paths", "/a"}}, false,
         "invalid args `paths` for command `import_asset_files`: invalid type: string \"/a\", expected a sequence"},
        {"io_failure", nlohmann::json::object(), false, "io error: No such file or directory (os error 2)"},
    };
    Harness h;
    for (const auto& c : cases) {
        auto r = h.call(c.name, c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ok, c.ok) << c.name << " " << c.args.dump();
        EXPECT_EQ(r->text, c.text) << c.name << " " << c.args.dump();
    }
}

TEST(Dispatch, BytesPayloadIsRefusedWithItsDetail) {
    Harness h;
    auto r = h.call("list_render_jobs", nullptr, /*bytes=*/true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text,
              "invalid args `projectId` for command `list_render_jobs`: command list_render_jobs expected a value for "
              "key projectId but the IPC call used a bytes payload");
}

TEST(Dispatch, AsyncCallReturnsAtOnceAndAnswersFromItsTask) {
    Harness h;
    bool answered = false;
    CommandCall c;
    c.name = "import_asset_files";
    c.args = nlohmann::json::object(); // malformed: no projectId
    std::string text;
    c.reply = [&](CommandReply r) {
        answered = true;
        text = r.text;
    };
    EXPECT_TRUE(h.dispatcher.dispatch(std::move(c)));
    EXPECT_FALSE(answered); // the task has not run yet
    ASSERT_EQ(h.tasks.size(), 1u);
    h.tasks[0].join();
    h.tasks.clear();
    EXPECT_TRUE(answered);
    EXPECT_EQ(text,
              "invalid args `projectId` for command `import_asset_files`: command import_asset_files missing required "
              "key projectId");
}

TEST(Dispatch, FaultInsideABodyIsAnsweredAndRecorded) {
    // Also a fault that is no std::exception, thrown inside a task.
    struct Case {
        const char* name;
        std::string answer, message;
    };
    const Case cases[] = {
        {"faulty", "internal error in command faulty: vector index 9", "vector index 9"},
        {"faulty_async", "internal error in command faulty_async: fault without a text payload",
         "fault without a text payload"},
    };
    for (const auto& c : cases) {
        Harness h;
        auto r = h.call(c.name, nlohmann::json::object());
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->text, c.answer);
        int records = 0;
        for (auto& f : std::filesystem::directory_iterator(h.tmp.path() / "logs" / "crash")) {
            auto rec = nlohmann::json::parse(test::read_text(f.path()));
            EXPECT_EQ(rec["event_type"], "command_fault");
            EXPECT_EQ(rec["message"], c.message);
            EXPECT_EQ(rec["task_status"], c.name);
            ++records;
        }
        EXPECT_EQ(records, 1) << c.name;
    }
}

// Once the state exists, a fault goes to its logs folder, not the start-time one.
TEST(Dispatch, FaultAfterTheSetupIsRecordedInTheStatesLogs) {
    Harness h;
    auto state = std::make_shared<AppState>(make_app_state(derive_app_paths(h.tmp / "root", false), std::nullopt));
    h.dispatcher.set_state(state);
    ASSERT_TRUE(h.call("faulty", nlohmann::json::object()));
    EXPECT_FALSE(std::filesystem::exists(h.tmp / "logs"));
    int records = 0;
    for (auto& f : std::filesystem::directory_iterator(state->paths.logs_dir / "crash")) {
        EXPECT_EQ(nlohmann::json::parse(test::read_text(f.path()))["task_status"], "faulty");
        ++records;
    }
    EXPECT_EQ(records, 1);
}

TEST(Dispatch, ReplyEncodings) {
    EXPECT_EQ(reply_null().text, "null");
    EXPECT_EQ(reply_text("a\"b").text, "\"a\\\"b\"");
    EXPECT_EQ(reply_int(-9223372036854775807LL - 1).text, "-9223372036854775808");
}

TEST(Dispatch, ArgumentTextIsReadByTheRecordsRules) {
    // The shell parses the page's text with the records' reader: -0 is a float there.
    Harness h;
    auto r = h.call("generate_combinations", records::parse_json_value(R"({"projectId":"p","count":-0})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text,
              "invalid args `count` for command `generate_combinations`: invalid type: floating point `-0.0`, "
              "expected i64");
}
