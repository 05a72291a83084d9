/*
 * Drives the dispatcher with a small command table and checks the answers, the faults and the
 * order of events. A call carries its name, its arguments and a reply function; the dispatcher
 * finds the row, runs the body directly or hands it to the task runner, and gives the result or
 * the error text to the reply. Harness turns this into a plain call that waits, with each task on
 * a thread of its own. Arguments come as JSON values or as the texts of members, and two tests
 * send both forms and expect the same answer.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "app/crash.h"
#include "app/dispatch.h"
#include "records/json_reader.h"
#include "records/records_samples.h"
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
        // Both an absent member and a null one give no group, unlike projectId, whose absence is
        // an error.
        auto group = c.args.optional_text("shotGroupId");
        return reply_text(group ? "group " + *group : "no group, " + std::to_string(paths.size()) + " paths");
    });
    t.add("export_full_project", CommandMode::Sync,
          [](CommandContext& c) { return reply_bool(c.args.boolean("includeHistory")); });
    t.add("io_failure", CommandMode::Sync,
          [](CommandContext&) -> CommandReply { throw AppError::io("No such file or directory (os error 2)"); });
    // An exception other than AppError counts as a fault: the answer starts with "internal error
    // in command faulty" and a crash record is written.
    t.add("faulty", CommandMode::Sync,
          [](CommandContext&) -> CommandReply { throw std::out_of_range("vector index 9"); });
    // An int carries no text, so the answer has to fall back on a fixed message.
    t.add("faulty_async", CommandMode::Async, [](CommandContext&) -> CommandReply { throw 42; });
    t.add("save_project", CommandMode::Sync, [](CommandContext& c) {
        return reply_json(records::write_project_snapshot_compact(c.args.record<records::ProjectSnapshot>("snapshot")));
    });
    t.add("update_shot_group", CommandMode::Sync, [](CommandContext& c) {
        return reply_json(records::write_shot_group_compact(c.args.record<records::ShotGroup>("shotGroup")));
    });
    return t;
}

// Members are built in this order, so tmp, table and tasks are there when the dispatcher is made
// from them. The task runner refers to this object, which therefore must stay where it is.
struct Harness {
    test::TempDir tmp;
    CommandTable table = sample_table();
    std::vector<std::thread> tasks;
    Dispatcher dispatcher{table, [this](std::function<void()> f) { tasks.emplace_back(std::move(f)); },
                          tmp.path() / "logs"};
    ~Harness() {
        // A task still running may use the members of this object, and a thread that is destroyed
        // unjoined ends the program.
        for (auto& t : tasks) t.join();
    }

    // Calls and waits for the answer; nullopt when the name is unknown.
    std::optional<CommandReply> call(const std::string& name, nlohmann::json args,
                                     std::shared_ptr<const ArgTexts> texts = nullptr) {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<CommandReply> got;
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.arg_texts = std::move(texts);
        c.reply = [&](CommandReply r) {
            std::lock_guard l(mu);
            got = std::move(r);
            // Notified under the lock: the waiter cannot wake, return and destroy cv while
            // notify_all is still running.
            cv.notify_all();
        };
        // An unknown name gets no reply at all, so waiting for one would never end.
        if (!dispatcher.dispatch(std::move(c))) return std::nullopt;
        std::unique_lock l(mu);
        // A Sync command may have answered before the wait begins; the predicate sees that and
        // does not sleep.
        cv.wait(l, [&] { return got.has_value(); });
        return got;
    }
};

// Every member of an argument object as its compact text.
std::shared_ptr<const ArgTexts> as_texts(const nlohmann::json& args) {
    auto t = std::make_shared<ArgTexts>();
    // Offsets first and views later: message grows in the loop and may move its buffer, which
    // would leave earlier views dangling. {"a":1,"b":"x"} gives the message 1"x" with the spans
    // {0,1} and {1,3}.
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> spans;
    for (const auto& [key, value] : args.items()) {
        const size_t from = t->message.size();
        t->message += records::write_value_compact(value);
        spans.push_back({key, {from, t->message.size() - from}});
    }
    for (const auto& [key, span] : spans)
        t->members.emplace(key, std::string_view(t->message).substr(span.first, span.second));
    return t;
}

} // namespace

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    // Each misses the real name by little: a capital, a blank at the end, hyphens, a cut end,
    // nothing at all.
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
    // An argument error names the argument, the command and the reason, in this fixed wording; an
    // unknown member such as extra is passed over. Kinds are not converted: "true" is no boolean
    // and 1.5 no integer.
    const Case cases[] = {
        {"list_render_jobs", nlohmann::json::object(), false,
         "invalid args `projectId` for command `list_render_jobs`: command list_render_jobs missing required key "
         "projectId"},
        {"list_render_jobs", {{"projectId", "p1"}, {"extra", {1, 2}}}, true, "\"jobs of p1\""},
        {"list_render_jobs",
         {{"projectId", 5}},
         false,
         "invalid args `projectId` for command `list_render_jobs`: invalid type: integer `5`, expected a string"},
        {"generate_combinations",
         {{"projectId", "p"}, {"count", 1.5}},
         false,
         "invalid args `count` for command `generate_combinations`: invalid type: floating point `1.5`, expected i64"},
        {"generate_combinations", {{"projectId", "p"}, {"count", 12}}, true, "12"},
        {"export_full_project",
         {{"includeHistory", "true"}},
         false,
         "invalid args `includeHistory` for command `export_full_project`: invalid type: string \"true\", expected a "
         "boolean"},
        {"import_asset_files",
         {{"projectId", "p"}, {"paths", {"/a", "/b"}}, {"shotGroupId", nullptr}},
         true,
         "\"no group, 2 paths\""},
        {"import_asset_files", {{"projectId", "p"}, {"paths", {"/a"}}}, true, "\"no group, 1 paths\""},
        {"import_asset_files", {{"projectId", "p"}, {"paths", {"/a"}}, {"shotGroupId", "g"}}, true, "\"group g\""},
        {"import_asset_files",
         {{"projectId", "p"}, {"paths", "/a"}},
         false,
         "invalid args `paths` for command `import_asset_files`: invalid type: string \"/a\", expected a sequence"},
        {"io_failure", nlohmann::json::object(), false, "io error: No such file or directory (os error 2)"},
    };
    Harness h;
    for (const auto& c : cases) {
        auto r = h.call(c.name, c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ok, c.ok) << c.name << " " << c.args.dump();
        EXPECT_EQ(r->text, c.text) << c.name << " " << c.args.dump();
        // The same answers when every member is kept as its text.
        r = h.call(c.name, nlohmann::json::object(), as_texts(c.args));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->ok, c.ok) << "as text: " << c.name << " " << c.args.dump();
        EXPECT_EQ(r->text, c.text) << "as text: " << c.name << " " << c.args.dump();
    }
}

// The browser keeps large argument members as their text; a body that reads a
// record from one gets what the member as a value gives: the same record, or
// the same error text.
TEST(Dispatch, RecordFromTextReadsAsFromItsValue) {
    using nlohmann::ordered_json;
    namespace rt = records::testing;
    const std::string good = records::write_project_snapshot_compact(rt::sample_snapshot());
    // Edits keep the written member order; "@n" strings stand for number texts.
    auto edited = [&](const std::function<void(ordered_json&)>& edit) {
        // The ordered type keeps the members where they were; sorting them would change which
        // error comes first in the text.
        ordered_json o = ordered_json::parse(good);
        edit(o);
        std::string t = o.dump();
        // Numbers such as 1.0, -0 or one past the 64-bit range might not survive a dump as
        // written, so they travel as strings: "@1e3" loses its two quotes and the @, three
        // characters more than 1e3 has, and becomes a bare number.
        for (const char* n : {"-0", "1.0", "9223372036854775808", "-9223372036854775809", "1e3"})
            for (size_t at; (at = t.find("\"@" + std::string(n) + "\"")) != std::string::npos;)
                t.replace(at, std::strlen(n) + 3, n);
        return t;
    };
    // Replaces n characters at position at in a copy; with n of 0 it inserts. A find that misses
    // passes npos, and replace then throws, so a text does not stay unedited unnoticed.
    auto spliced = [&](size_t at, size_t n, const std::string& with) { return std::string(good).replace(at, n, with); };
    const std::vector<nlohmann::json> declared = rt::declared_values(good);
    const std::string snapshots[] = {
        good,
        records::write_project_snapshot_pretty(rt::sample_snapshot(), 0),
        " \n" + good + "\t",
        // members: unknown ones with any value, a key written with escapes, a repeated one (the later counts)
        "{\"version\":{\"a\":[1,{\"b\":null}],\"a\":2}," + good.substr(1),
        spliced(1, 10, "\"\\u0070roject\":"),
        spliced(good.size() - 1, 1, ",\"shot_groups\":[]}"),
        "{\"shot_groups\":1," + good.substr(1),
        // the first failure in the text is not the first in key order
        edited([](ordered_json& o) { o["project"] = 1, o["assets"] = 1; }),
        edited([](ordered_json& o) { o["assets"][0]["name"] = 1, o["assets"][0]["duration_ms"] = "x"; }),
        // numbers by kind
        edited([](ordered_json& o) { o["project"]["width"] = "@-0"; }),
        edited([](ordered_json& o) { o["project"]["width"] = "@1.0"; }),
        edited([](ordered_json& o) { o["project"]["width"] = "@9223372036854775808"; }),
        edited([](ordered_json& o) { o["project"]["width"] = "@-9223372036854775809"; }),
        edited([](ordered_json& o) { o["project"]["width"] = "1080"; }),
        edited([](ordered_json& o) { o["shot_groups"][0]["volume"] = "@1e3"; }),
        edited([](ordered_json& o) { o["shot_groups"][0]["volume"] = "@-0"; }),
        // free values keep their last repeated key; texts with escapes
        spliced(good.find("{\"batch_balance_score\""), 0, "{\"a\":1,\"a\":{\"b\":[]}} ,\"ignored\":"),
        edited([](ordered_json& o) { o["project"]["name"] = "a\"b\\ é😀\u0001"; }),
        spliced(good.find("\"line1"), 14, "\"\\ud83d\\ude00\\n\""),
        // missing, null, wrong kinds
        edited([](ordered_json& o) { o.erase("combination_plans"); }),
        edited([](ordered_json& o) { o.erase("global_settings"), o.erase("project"); }),
        edited([](ordered_json& o) { o["music_assets"] = nullptr; }),
        edited([](ordered_json& o) { o["combination_plans"][0]["shots"][1] = "s"; }),
        edited([](ordered_json& o) { o["assets"][1]["thumbnail_path"] = nullptr; }),
        edited([](ordered_json& o) { o["assets"][1].erase("thumbnail_path"); }),
        // array forms
        records::write_value_compact(rt::array_form(declared, 11)),
        records::write_value_compact(rt::array_form(declared, 10)),
        records::write_value_compact(rt::array_form(declared, 12)),
        // not a record
        "\"s\"",
        "5",
        "null",
        "[]",
        "true",
        "{}",
        "-0",
    };
    const std::string group = records::write_shot_group_compact(rt::sample_shot_group());
    // An inserted name goes right behind the opening brace and is overruled by the real one after
    // it; sort_order goes before the closing brace and so is the repeat that counts.
    const std::string groups[] = {
        group,
        std::string(group).insert(1, "\"name\":7,"),
        std::string(group).insert(group.size() - 1, ",\"sort_order\":2.5"),
        records::write_value_compact(rt::array_form(rt::declared_values(group), 3)),
        "[]",
    };

    Harness h;
    size_t failures = 0, total = 0;
    // Sends one text twice, once parsed to a value and once as a member text, and compares the
    // replies. An ASSERT that fails leaves only this lambda, and the texts after it are still
    // tried.
    auto both_ways = [&](const char* cmd, const char* key, const std::string& text) {
        nlohmann::json value;
        ASSERT_NO_THROW(value = records::parse_json_value(text)) << text;
        auto from_value = h.call(cmd, {{key, value}});
        auto texts = std::make_shared<ArgTexts>();
        texts->message = text;
        // The view points into texts->message, which has to be filled first and not changed
        // afterwards; the shared pointer keeps it alive during the call.
        texts->members.emplace(key, texts->message);
        auto from_text = h.call(cmd, nlohmann::json::object(), texts);
        ASSERT_TRUE(from_value && from_text);
        EXPECT_EQ(from_text->ok, from_value->ok) << text;
        EXPECT_EQ(from_text->text, from_value->text) << text;
        failures += from_value->ok ? 0 : 1;
        ++total;
    };
    for (const auto& t : snapshots) both_ways("save_project", "snapshot", t);
    for (const auto& t : groups) both_ways("update_shot_group", "shotGroup", t);
    // Both kinds of answer are among them.
    EXPECT_GT(failures, 20u);
    // More than ten texts must be read without an error, or the comparison would say little about
    // records that are accepted.
    EXPECT_LT(failures, total - 10);
}

TEST(Dispatch, WhatAReplyHoldsIsFreedOnlyAfterTheAnswer) {
    CommandTable t;
    // Both start as false, so a hold that is freed before the answer fails the test, and so does
    // one that is never freed.
    bool answered = false, answered_when_freed = false;
    t.add("big", CommandMode::Sync, [&](CommandContext&) {
        CommandReply r = reply_json("[]");
        r.hold = std::shared_ptr<const void>(new int(1), [&](const int* p) {
            answered_when_freed = answered;
            delete p;
        });
        return r;
    });
    Dispatcher d(
        t, [](std::function<void()> f) { f(); }, test::TempDir().path());
    CommandCall c;
    c.name = "big";
    c.reply = [&](CommandReply r) {
        EXPECT_EQ(r.text, "[]");
        answered = true;
    };
    ASSERT_TRUE(d.dispatch(std::move(c)));
    EXPECT_TRUE(answered_when_freed);
}

TEST(Dispatch, AsyncCallReturnsAtOnceAndAnswersFromItsTask) {
    test::TempDir tmp;
    CommandTable table = sample_table();
    // A task runtime that holds each task until the test runs it.
    std::vector<std::function<void()>> held;
    Dispatcher dispatcher{table, [&](std::function<void()> f) { held.push_back(std::move(f)); }, tmp.path() / "logs"};
    bool answered = false;
    CommandCall c;
    c.name = "import_asset_files";
    c.args = nlohmann::json::object(); // malformed: no projectId
    std::string text;
    c.reply = [&](CommandReply r) {
        answered = true;
        text = r.text;
    };
    // True although projectId is missing: the result tells that the name is known, and the
    // argument error comes with the answer.
    EXPECT_TRUE(dispatcher.dispatch(std::move(c)));
    EXPECT_FALSE(answered); // returned without running the task
    ASSERT_EQ(held.size(), 1u);
    // Run on another thread than the one that dispatched; join returns after the reply, so
    // answered and text can be read without a lock.
    std::thread(held[0]).join();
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
    // A std::exception gives its own what(), anything else the fixed text; the record holds the
    // message without the command name, which goes into task_status.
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
        // Read right after the answer, so the record must be on disk before the reply is sent.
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
    // The smallest 64-bit value is written as a difference, since 9223372036854775808 alone does
    // not fit a long long.
    EXPECT_EQ(reply_int(-9223372036854775807LL - 1).text, "-9223372036854775808");
}

TEST(Dispatch, ArgumentTextIsReadByTheRecordsRules) {
    // The shell parses the page's text with the records' reader: -0 is a float there.
    Harness h;
    // Parsed from text because a C++ -0 is the integer 0 and would be accepted as a count.
    auto r = h.call("generate_combinations", records::parse_json_value(R"({"projectId":"p","count":-0})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "invalid args `count` for command `generate_combinations`: invalid type: floating point `-0.0`, "
                       "expected i64");
}
