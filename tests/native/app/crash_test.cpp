/*
 * Checks the crash records from the text that goes in to the file that comes out. The first tests
 * cover the redaction and its length limit, the next the record that a renderer event appends to
 * the day's log and the reader that turns JSON into such an event. The rest cover the timestamp
 * text, the folder used before the setup has run, and a process that really dies and must leave a
 * record behind. Renderer and fault records share one form of thirteen keys, so a new key changes
 * the expectations in two tests.
 */
#include <gtest/gtest.h>

#include "app/crash.h"
#include "features/system/commands.h"
#include "support/temp_dir.h"
#include "utils/time.h"

#include <csignal>
#include <regex>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

TEST(Redaction, Table) {
    struct Case {
        std::string in, out;
    };
    // A word such as Authorization, password, cookie or token, in mixed case too, costs its whole
    // line and no other. Line ends become \n and the last one goes, while a carriage return on its
    // own stays.
    const Case cases[] = {
        {"", ""},
        {"one\r\ntwo\r\n", "one\ntwo"},
        {"a\n\nb\n", "a\n\nb"},
        {"Authorization: Bearer x\nkeep me\n", "[redacted sensitive line]\nkeep me"},
        {"my PassWord is\nok", "[redacted sensitive line]\nok"},
        {"set-COOKIE: a\nTOKEN=1\nplain", "[redacted sensitive line]\n[redacted sensitive line]\nplain"},
        {"lone\rcarriage", "lone\rcarriage"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_sensitive_lines(c.in), c.out) << c.in;
}

TEST(Redaction, KeepsTheFirst24000CodePoints) {
    std::string chinese;
    // One character is three bytes in UTF-8, so 24000 of them make 72000 bytes; a limit counted in
    // bytes would keep only 8000.
    for (int i = 0; i < 30000; ++i) chinese += "中";
    std::string kept = redact_sensitive_lines(chinese);
    EXPECT_EQ(kept.size(), 24000u * 3);

    std::string line(24000, 'x');
    // The first line uses up the whole limit, so neither the line end nor the redaction mark after
    // it gets in.
    EXPECT_EQ(redact_sensitive_lines(line + "\nmy token"), line);
}

TEST(RendererDiagnostic, AppendsOneRedactedRecordWithThirteenKeysInOrder) {
    test::TempDir root;
    AppState state = make_app_state(derive_app_paths(root.path(), false), std::nullopt);
    DiagnosticEvent e;
    e.event_type = "window_error";
    e.message = "boom\nCookie: secret=1";
    // Longer than the limit, so the record shows whether the stack goes through the cut as well.
    e.stack = std::string(30000, 's');
    fs::path file = write_renderer_diagnostic(state, e);

    EXPECT_EQ(file, root / "logs" / "crash" / ("crash-" + utc_time_stamp("%Y%m%d") + ".log"));
    for (const char* sub : {"app", "crash", "ffmpeg", "whisper", "link-extract"})
        EXPECT_TRUE(fs::is_directory(root / "logs" / sub));

    std::string body = test::read_text(file);
    // The ordered type keeps the keys as written; plain json sorts them and would hide a wrong
    // order.
    auto rec = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (auto& [k, v] : rec.items()) keys.push_back(k);
    const std::vector<std::string> expected{"app_version",
                                            "arch",
                                            "available_memory_bytes",
                                            "current_page",
                                            "event_type",
                                            "exit_code",
                                            "message",
                                            "os",
                                            "signal",
                                            "stack",
                                            "task_status",
                                            "timestamp",
                                            "total_memory_bytes"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(body.find("\": "), std::string::npos) << "compact form";
    EXPECT_EQ(body.find(", \""), std::string::npos) << "compact form";
    EXPECT_EQ(rec["app_version"], VANTREL_VERSION);
    EXPECT_EQ(rec["message"], "boom\n[redacted sensitive line]");
    EXPECT_EQ(rec["stack"].get<std::string>().size(), 24000u);
    EXPECT_TRUE(rec["current_page"].is_null());
    EXPECT_TRUE(rec["exit_code"].is_null());
    EXPECT_EQ(rec["os"].get<std::string>().rfind("Linux ", 0), 0u);
    EXPECT_TRUE(rec["total_memory_bytes"].is_number_unsigned());
    std::string ts = rec["timestamp"];
    EXPECT_EQ(ts.substr(ts.size() - 6), "+00:00");

    // A second record is appended, never replacing the first.
    write_renderer_diagnostic(state, e);
    std::string both = test::read_text(file);
    // Line ends within the texts are escaped in JSON, so each raw one closes a record: two calls,
    // two.
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
}

TEST(RendererDiagnostic, EventReader) {
    // An unknown key is passed over, an empty message is accepted, and a null stack reads as none.
    auto ok = read_diagnostic_event_value(
        {{"event_type", "t"}, {"message", ""}, {"exit_code", -3}, {"stack", nullptr}, {"extra", 1}});
    EXPECT_EQ(ok.event_type, "t");
    EXPECT_EQ(ok.exit_code, -3);
    EXPECT_FALSE(ok.stack);

    struct Bad {
        nlohmann::json v;
        std::string message;
    };
    // The texts are compared whole, including the value quoted and the type expected, so a change
    // of wording in the reader shows here.
    const Bad cases[] = {
        {nlohmann::json::array(), "invalid type: sequence, expected struct DiagnosticEvent"},
        {"x", "invalid type: string \"x\", expected struct DiagnosticEvent"},
        {{{"message", "m"}}, "missing field `event_type`"},
        {{{"event_type", "t"}}, "missing field `message`"},
        {{{"event_type", "t"}, {"message", 1}}, "invalid type: integer `1`, expected a string"},
        {{{"event_type", "t"}, {"message", "m"}, {"exit_code", 1.5}},
         "invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& c : cases) {
        try {
            read_diagnostic_event_value(c.v);
            ADD_FAILURE() << c.v.dump();
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.v.dump();
        }
    }
}

TEST(CrashRecord, TimestampFraction) {
    using namespace std::chrono;
    sys_days day = 2024y / 5 / 1;
    // The fraction is as short as groups of three digits allow: none for a whole second, then
    // three, six or nine. 250 ms gives .250 and 7 ns gives .000000007.
    EXPECT_EQ(format_rfc3339_fraction(day + 8h + 30min), "2024-05-01T08:30:00+00:00");
    EXPECT_EQ(format_rfc3339_fraction(day + 250ms), "2024-05-01T00:00:00.250+00:00");
    EXPECT_EQ(format_rfc3339_fraction(day + 1us), "2024-05-01T00:00:00.000001+00:00");
    EXPECT_EQ(format_rfc3339_fraction(day + 7ns), "2024-05-01T00:00:00.000000007+00:00");
    // The seconds form cuts the fraction and does not round: 999 ms past still reads 08:30:00.
    EXPECT_EQ(format_rfc3339_seconds(day + 8h + 30min + 999ms), "2024-05-01T08:30:00Z");
}

TEST(CrashRecord, StartTimeFolderLiesInTheLocalDataFolder) {
    // Fault records of a start without LOCALAPPDATA go where that start keeps its data, not to /tmp.
    struct Case {
        std::optional<std::string> local, xdg, home, tmp;
        std::string expected;
    };
    const Case cases[] = {
        {"/l", "/x", "/h", "/t", "/l/FendrimVantrel/logs"},
        {"", "/x", "/h", "/t", "/x/FendrimVantrel/logs"},
        {std::nullopt, std::nullopt, "/h", "/t", "/h/.local/share/FendrimVantrel/logs"},
        {std::nullopt, std::nullopt, std::nullopt, "/t", "/t/FendrimVantrel/logs"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/FendrimVantrel/logs"},
    };
    for (const auto& c : cases) {
        // All four are set or removed in each round, so nothing from the machine's own environment
        // decides a case.
        test::ScopedEnv a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home), t("TMPDIR", c.tmp);
        EXPECT_EQ(start_time_crash_logs_dir(), fs::path(c.expected));
    }
}

// The start-time folder follows the folder rules of the setup, making nothing.
TEST(CrashRecord, StartTimeFolderIsTheLogsOfTheRootTheSetupUses) {
    struct Case {
        bool portable, has_new, has_legacy;
        const char* root; // under the local data folder, or "exe"
    } cases[] = {
        {false, false, false, "FendrimVantrel"}, {false, false, true, "Vantrel"}, {false, true, true, "FendrimVantrel"},
        {false, true, false, "FendrimVantrel"},  {true, false, true, "exe"},
    };
    for (const auto& c : cases) {
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        if (c.portable) test::write_text(exe / "portable.flag", "");
        if (c.has_new) fs::create_directory(local / "FendrimVantrel");
        if (c.has_legacy) fs::create_directory(local / "Vantrel");
        // Without the std::string the comparison would be of two pointers.
        fs::path root = std::string(c.root) == "exe" ? exe.path() : local / c.root;
        EXPECT_EQ(start_time_crash_logs_dir(exe.path()), root / "logs") << c.root;
        EXPECT_FALSE(fs::exists(root / "logs")) << c.root;
        // Holds only if asking for the folder created nothing: the new folder is there exactly
        // when the case made it.
        EXPECT_EQ(fs::exists(local / "FendrimVantrel"), c.has_new) << c.root;
    }
}

TEST(CrashHookDeathTest, FaultsLeaveARecordBeforeTheProcessEnds) {
    // The fast style forks and goes straight to the statement; the threadsafe one starts the
    // program anew, and the test would then make a folder with another name.
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must see this test's folder
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* message;
        const char* stack; // the start of the stack text, or nullptr for none
    };
    const Case cases[] = {
        // gtest catches exceptions of the statement itself, so escape from a thread.
        {"uncaught", [] { std::thread([] { raise_fault("unable to create thread with 8MiB stack"); }).join(); },
         "unable to create thread with 8MiB stack", __FILE__ ":"},
        {"signal", [] { ::raise(SIGSEGV); }, "fatal signal SIGSEGV", nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir logs;
        // The statement runs and dies in a forked child, while the parent goes on and reads the
        // file the child left. The empty pattern accepts whatever the child printed.
        EXPECT_DEATH(
            {
                install_panic_hook(logs.path());
                c.fault();
            },
            "")
            << c.name;
        fs::path file = logs / "crash" / ("crash-" + utc_time_stamp("%Y%m%d") + ".log");
        std::string body = test::read_text(file);
        ASSERT_FALSE(body.empty()) << c.name;
        auto rec = nlohmann::json::parse(body);
        EXPECT_EQ(rec["event_type"], "native_fault");
        EXPECT_EQ(rec["message"], c.message);
        EXPECT_EQ(rec.size(), 13u);
        // A signal brings no stack text, while a raised fault starts its own with the place it was
        // raised from, here this source file and a colon.
        EXPECT_EQ(rec["stack"].is_null(), c.stack == nullptr) << c.name;
        if (c.stack) {
            EXPECT_EQ(rec["stack"].get<std::string>().find(c.stack), 0u) << rec["stack"];
        }
        // Written with the system clock's own fraction (it is almost never zero).
        EXPECT_TRUE(std::regex_match(rec["timestamp"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3}|\d{6}|\d{9})\+00:00)")))
            << c.name << " " << rec["timestamp"];
    }
}
