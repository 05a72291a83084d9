/*
 * Exercises the environment check, the encoder self-test and the diagnostic report on throwaway
 * installations, where the side programs are the system's own, scripted fakes or absent. A test
 * first builds its folders, then isolates the program lookup and places any fakes, and only then
 * calls the service, whose result depends on that setup. Install creates no database schema, so
 * the tests that read encoder_tests run the migrations first, and they read the rows with direct
 * SQL to check what was really stored. The report text tests pass in a fixed time so that whole
 * lines can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "database/migrations.h"
#include "features/system/environment_service.h"
#include "sidecar/locator.h"
#include "sidecar/side_program_support.h"
#include "utils/app_error.h"
#include "utils/utf8.h"

using namespace vantrel;
using vantrel::test::error_of;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// A whole installation in a temporary folder, with side programs only where a
// test puts them.
struct Install {
    // Declared before state, so the folder object is destroyed after the state that points into
    // it.
    test::TempDir d;
    AppState state;
    explicit Install(bool portable = false) {
        state = make_app_state(derive_app_paths(d / "root", portable), std::nullopt);
        create_app_folders(state.paths);
    }
    fs::path root() const { return state.root_dir; }
};

// One encoder_tests row as stored, kept apart from EncoderTestResult so that the two can be
// compared field by field.
struct Row {
    std::string name;
    bool available;
    int64_t test_time;
    std::string error_message, tested_at;
};

std::vector<Row> encoder_rows(const fs::path& db_path) {
    db::Connection c = db::Connection::open(db_path, false);
    // Sorting by name gives the tests fixed indexes whatever the insertion order: h264_qsv comes
    // before libx264.
    auto st = c.prepare("SELECT * FROM encoder_tests ORDER BY encoder_name");
    std::vector<Row> rows;
    while (st.step()) {
        auto r = st.row();
        rows.push_back({r.text("encoder_name"), r.boolean("available"), r.integer("test_time"), r.text("error_message"),
                        r.text("tested_at")});
    }
    return rows;
}

} // namespace

// ---- environment report ----

TEST(CheckEnvironment, NoSidePrograms) {
    Install in;
    test::IsolatedLookup env((in.d / "empty").string());
    EnvironmentReport r = check_environment(in.state);
    const auto& p = in.state.paths;
    // The whole text is compared, so field order and nulls count too. Paths are pasted in without
    // JSON escaping, which holds only while the temporary path has no quotes or backslashes. The
    // ffmpeg warning comes before the ffprobe one, and later tests index warnings by that order.
    std::string expected = std::string("{\"ffmpeg_path\":null,\"ffprobe_path\":null,\"ffmpeg_ok\":false,") +
                           "\"ffprobe_ok\":false,\"ffmpeg_version\":null,\"ffprobe_version\":null,\"encoders\":[]," +
                           "\"hardware_encoders\":[],\"temp_dir\":\"" + p.temp_dir.string() +
                           "\",\"temp_writable\":true,\"free_space_bytes\":null,\"database_path\":\"" +
                           p.database_path.string() + "\",\"data_dir\":\"" + p.data_dir.string() +
                           "\",\"projects_dir\":\"" + p.projects_dir.string() + "\",\"cache_dir\":\"" +
                           p.cache_dir.string() + "\",\"logs_dir\":\"" + p.logs_dir.string() + "\",\"backups_dir\":\"" +
                           p.backups_dir.string() + "\",\"portable\":false,\"warnings\":[\"" + kWarningNoFfmpeg +
                           "\",\"" + kWarningNoFfprobe + "\"]}";
    EXPECT_EQ(write_environment_report_compact(r), expected);
}

TEST(CheckEnvironment, DebianFfmpegAndFfprobe) {
    Install in;
    // Only the folder of the system ffmpeg is offered, so ffprobe has to be installed in the same
    // folder for this test to pass.
    test::IsolatedLookup env(test::system_program("ffmpeg").parent_path().string());
    EnvironmentReport r = check_environment(in.state);
    EXPECT_EQ(r.ffmpeg_path, test::system_program("ffmpeg").string());
    EXPECT_EQ(r.ffprobe_path, test::system_program("ffprobe").string());
    EXPECT_TRUE(r.ffmpeg_ok);
    EXPECT_TRUE(r.ffprobe_ok);
    ASSERT_TRUE(r.ffmpeg_version);
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    EXPECT_EQ(r.ffmpeg_version->rfind("ffmpeg version ", 0), 0u);
    ASSERT_TRUE(r.ffprobe_version);
    EXPECT_EQ(r.ffprobe_version->rfind("ffprobe version ", 0), 0u);
    // These are the encoders ffmpeg lists, not those that work: the self-test below expects
    // h264_nvenc and h264_qsv to be unavailable on the same machine.
    EXPECT_EQ(r.encoders, (Names{"h264_nvenc", "h264_qsv", "libx264"}));
    EXPECT_EQ(r.hardware_encoders, (Names{"h264_nvenc", "h264_qsv"}));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_FALSE(r.free_space_bytes);
}

TEST(CheckEnvironment, BrokenAndSilentFfmpeg) {
    struct Case {
        const char* name;
        std::string version_out;
        int exit_code;
        bool ok;
        std::optional<std::string> version;
        bool warned;
    };
    // The exit code alone decides ok, and the output supplies the version. A well-formed version
    // line is dropped when the exit code is 1, while exit code 0 with no output counts as working
    // but leaves the version empty.
    const Case cases[] = {
        {"fails on -version", "ffmpeg version 9\n", 1, false, std::nullopt, true},
        {"prints nothing", "", 0, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        Install in;
        test::IsolatedLookup env((in.d / "empty").string());
        // The fake sits under the installation root and is found there even though the isolated
        // lookup folder holds nothing.
        test::FakeProgram ffmpeg(in.root(), "ffmpeg");
        ffmpeg.answer("-version", c.version_out, "", c.exit_code).answer("-encoders", " V..... libx264\n");
        EnvironmentReport r = check_environment(in.state);
        EXPECT_EQ(r.ffmpeg_path, ffmpeg.path().string()) << c.name;
        EXPECT_EQ(r.ffmpeg_ok, c.ok) << c.name;
        EXPECT_EQ(r.ffmpeg_version, c.version) << c.name;
        EXPECT_EQ(r.encoders, c.ok ? Names{"libx264"} : Names{}) << c.name;
        EXPECT_TRUE(r.hardware_encoders.empty());
        // ffprobe is missing in both cases, so the list is never empty here. What differs is the
        // first entry, which is the ffmpeg warning only when ffmpeg is broken.
        EXPECT_EQ(!r.warnings.empty() && r.warnings[0] == kWarningNoFfmpeg, c.warned) << c.name;
        // -version twice and the listing, all at once (so in any order); a
        // broken ffmpeg's listing is not used.
        auto runs = ffmpeg.runs();
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(runs, (std::vector<Names>{{"-hide_banner", "-encoders"}, {"-version"}, {"-version"}})) << c.name;
    }
}

TEST(CheckEnvironment, RunsTheFiveSideProgramCallsAtOnceWithTheSameAnswer) {
    // One fake for both programs, each of its runs going on only once all
    // five have started: runs one after another would fail ("alone").
    Install in;
    test::IsolatedLookup env((in.d / "empty").string());
    test::FakeProgram fake(in.d / "bin", "ffmpeg");
    // The five are two -version runs and one listing for ffmpeg, plus two -version runs for
    // ffprobe. Only the first line of the output becomes the version, so "built today" must not
    // show up below.
    fake.answer("-version", "ffmpeg version 7-fake\nbuilt today\n").together("-version", 5);
    // The listing names libx264 first, but the report is expected to put h264_nvenc first: it does
    // not follow the order ffmpeg prints.
    fake.answer("-encoders", " V..... libx264\n V..... h264_nvenc\n").together("-encoders", 5);
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", fake.path().string());
    test::ScopedEnv ffprobe("VANTREL_FFPROBE", fake.path().string());
    EnvironmentReport r = check_environment(in.state);
    EXPECT_TRUE(r.ffmpeg_ok);
    EXPECT_TRUE(r.ffprobe_ok);
    EXPECT_EQ(r.ffmpeg_version, "ffmpeg version 7-fake");
    // Both variables name the same fake, so ffprobe's version carries ffmpeg's text too.
    EXPECT_EQ(r.ffprobe_version, "ffmpeg version 7-fake");
    EXPECT_EQ(r.encoders, (Names{"h264_nvenc", "libx264"}));
    EXPECT_EQ(r.hardware_encoders, Names{"h264_nvenc"});
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(fake.pids().size(), 5u);
}

TEST(CheckEnvironment, TemporaryFolderWriteTest) {
    struct Case {
        bool portable;
        bool blocked;
        size_t warnings;
    };
    // Two warnings are the baseline, one for each missing program. The third needs both
    // conditions, portable and not writable; an ordinary installation with a blocked folder
    // reports temp_writable as false without a further warning.
    const Case cases[] = {{false, false, 2}, {false, true, 2}, {true, true, 3}, {true, false, 2}};
    for (const auto& c : cases) {
        Install in(c.portable);
        test::IsolatedLookup env((in.d / "empty").string());
        const fs::path& temp = in.state.paths.temp_dir;
        // With the folder gone, the check has to create it again in the unblocked cases, which the
        // is_directory test below confirms.
        fs::remove_all(temp);
        if (c.blocked) {
            // The test file's name taken by a folder that cannot be removed.
            test::write_text(temp / kWriteTestFileName / "keep", "x");
        }
        EnvironmentReport r = check_environment(in.state);
        EXPECT_EQ(r.temp_writable, !c.blocked);
        EXPECT_TRUE(fs::is_directory(temp));
        // In the unblocked cases the test file must be gone after the check. In the blocked ones
        // the folder of that name survives, since it still holds "keep".
        EXPECT_EQ(fs::exists(temp / kWriteTestFileName), c.blocked);
        ASSERT_EQ(r.warnings.size(), c.warnings);
        if (c.warnings == 3) {
            EXPECT_EQ(r.warnings[2], kWarningPortableReadOnly);
        }
        EXPECT_EQ(r.portable, c.portable);
    }
}

TEST(CheckEnvironment, TemporaryFolderThatCannotBeCreatedFailsTheCheck) {
    Install in;
    test::IsolatedLookup env((in.d / "empty").string());
    fs::remove_all(in.state.paths.temp_dir);
    // A regular file at the folder's path makes creating the folder impossible. Unlike a folder
    // that cannot be written to, which is only reported, this makes the whole check throw.
    test::write_text(in.state.paths.temp_dir, "a file in the way");
    EXPECT_EQ(error_of([&] { check_environment(in.state); }).rfind("io error: ", 0), 0u);
}

// ---- encoder self-test ----

TEST(EncoderSelfTest, OnThisMachine) {
    Install in;
    // The self-test writes its results to encoder_tests, so the table must exist before the first
    // run.
    db::run_migrations(db::database_paths(in.state.database_path));
    test::IsolatedLookup env(test::system_program("ffmpeg").parent_path().string());

    std::vector<EncoderTestResult> first = run_encoder_self_test(in.state);
    // The second run has to overwrite the rows of the first: four rows are expected afterwards,
    // not eight, and they are compared with the second results.
    std::vector<EncoderTestResult> second = run_encoder_self_test(in.state);
    ASSERT_EQ(second.size(), 4u);
    const Names order = {"h264_nvenc", "h264_qsv", "h264_amf", "libx264"};
    for (size_t i = 0; i < 4; ++i) {
        // Results come in this fixed order, with the software encoder last, so i == 3 below stands
        // for libx264, the only one expected to work.
        EXPECT_EQ(second[i].encoder_name, order[i]);
        EXPECT_EQ(second[i].test_time, 3);
        EXPECT_EQ(second[i].available, i == 3) << order[i] << ": " << second[i].error_message;
        EXPECT_EQ(second[i].error_message.empty(), i == 3) << order[i];
        // A UTC time such as 2024-05-01T01:15:30Z has exactly 20 characters, so fractions of a
        // second or a numeric offset would fail here.
        EXPECT_EQ(second[i].tested_at.size(), 20u);
        EXPECT_EQ(second[i].tested_at.back(), 'Z');
    }
    EXPECT_NE(second[2].error_message.find("h264_amf"), std::string::npos) << second[2].error_message;

    std::vector<Row> rows = encoder_rows(in.state.database_path);
    ASSERT_EQ(rows.size(), 4u);
    for (const Row& row : rows) {
        // Rows are sorted by name, which puts h264_amf first, while the results start with
        // h264_nvenc. They are therefore matched by name, not by index.
        auto it = std::find_if(second.begin(), second.end(), [&](auto& t) { return t.encoder_name == row.name; });
        ASSERT_NE(it, second.end());
        EXPECT_EQ(row.available, it->available);
        EXPECT_EQ(row.test_time, 3);
        EXPECT_EQ(row.error_message, it->error_message);
        EXPECT_EQ(row.tested_at, it->tested_at);
    }

    auto reply = nlohmann::json::parse(write_encoder_test_results_compact(second));
    ASSERT_EQ(reply.size(), 4u);
    // Plain json sorts the keys on both sides, so this compares names and values but not the field
    // order of the written text.
    EXPECT_EQ(reply[3].dump(), nlohmann::json({{"encoder_name", "libx264"},
                                               {"available", true},
                                               {"test_time", 3},
                                               {"error_message", ""},
                                               {"tested_at", second[3].tested_at}})
                                   .dump());
}

TEST(EncoderSelfTest, OutcomesOfFailingAndHangingEncoders) {
    test::TempDir d;
    test::IsolatedLookup env((d / "empty").string());
    test::FakeProgram ffmpeg(d / "base", "ffmpeg");
    // 2100 characters of three bytes each: the cut counts characters.
    std::string long_err;
    for (int i = 0; i < 2100; ++i) long_err += "错";
    // Four outcomes: a failure with long stderr, a hang, a failure that prints nothing, and a
    // success that prints to both streams. The invalid byte follows 2100 characters, so a cut at
    // 2000 characters, which is 6000 bytes, leaves it out.
    ffmpeg.answer("h264_nvenc", "", long_err + "\xff", 1)
        .answer("h264_qsv", "", "", 0, "10")
        .answer("h264_amf", "", "", 1)
        .answer("libx264", "ignored stdout", "warnings", 0);
    std::vector<EncoderTestResult> stored;
    auto t0 = std::chrono::steady_clock::now();
    // This overload hands the results to a callback, so the test needs no database. The 300 ms
    // limit is what ends the hanging h264_qsv run.
    auto results = run_encoder_self_test(
        d / "base", [&](const std::vector<EncoderTestResult>& r) { stored = r; }, std::chrono::milliseconds(300));
    // The hanging run must be cut off at its limit; waiting for it to finish by itself would break
    // this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(utf8_to_u32(results[0].error_message).size(), 2000u);
    EXPECT_EQ(results[0].error_message, std::string(utf8_prefix(long_err, 2000)));
    EXPECT_FALSE(results[1].available);
    EXPECT_EQ(results[1].error_message, kEncoderTestTimedOut);
    EXPECT_FALSE(results[2].available);
    // An empty message does not mean success: a failed encoder that printed nothing has one as
    // well, so callers must look at available.
    EXPECT_EQ(results[2].error_message, "");
    EXPECT_TRUE(results[3].available);
    // Text on stderr is dropped when the exit code is 0, so "warnings" must not appear as an
    // error.
    EXPECT_EQ(results[3].error_message, "");
    // test_time is 3 even for the run stopped after 300 ms, so it is not the elapsed time. It
    // agrees with d=3, the clip length in seconds in the arguments below.
    for (const auto& r : results) EXPECT_EQ(r.test_time, 3);
    EXPECT_EQ(stored.size(), 4u);

    auto runs = ffmpeg.runs();
    ASSERT_EQ(runs.size(), 4u);
    // The runs are not sorted here, unlike in the environment tests: libx264 has to be the last
    // one started. The null muxer discards the encoded output, so no file is written.
    EXPECT_EQ(runs[3], (Names{"-y", "-hide_banner", "-f", "lavfi", "-i", "color=c=black:s=128x128:r=30:d=3", "-an",
                              "-c:v", "libx264", "-f", "null", "-"}));
}

TEST(EncoderSelfTest, NoFfmpegStoresNothing) {
    Install in;
    db::run_migrations(db::database_paths(in.state.database_path));
    test::IsolatedLookup env((in.d / "empty").string());
    // The error has to come before anything is stored. The table exists, so the empty result below
    // really means that no rows were written.
    EXPECT_EQ(error_of([&] { run_encoder_self_test(in.state); }), sidecar::kNoFfmpegSidecar);
    EXPECT_TRUE(encoder_rows(in.state.database_path).empty());
}

TEST(EncoderSelfTest, UpsertKeepsOneRowPerEncoder) {
    Install in;
    db::run_migrations(db::database_paths(in.state.database_path));
    store_encoder_tests(in.state.database_path, {{"libx264", false, 3, "old", "2024-01-01T00:00:00Z"},
                                                 {"h264_qsv", true, 3, "", "2024-01-01T00:00:00Z"}});
    // The second call names only libx264. All its fields must be replaced, including the old error
    // message, while the h264_qsv row stays as it was.
    store_encoder_tests(in.state.database_path, {{"libx264", true, 3, "", "2024-02-02T00:00:00Z"}});
    std::vector<Row> rows = encoder_rows(in.state.database_path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "h264_qsv");
    EXPECT_TRUE(rows[0].available);
    EXPECT_EQ(rows[1].name, "libx264");
    EXPECT_TRUE(rows[1].available);
    EXPECT_EQ(rows[1].error_message, "");
    EXPECT_EQ(rows[1].tested_at, "2024-02-02T00:00:00Z");
}

TEST(EncoderSelfTest, DatabaseFailuresFailTheCommand) {
    Install in;
    // No schema: the upsert has no table to go to.
    EXPECT_EQ(error_of([&] {
                  store_encoder_tests(in.state.database_path, {{"libx264", true, 3, "", "t"}});
              }).rfind("database error: ", 0),
              0u);
    // The list is empty, yet the call still fails: the database is opened even when there is
    // nothing to store.
    EXPECT_EQ(error_of([&] { store_encoder_tests(in.d / "no/such/folder/app.db", {}); }).rfind("database error: ", 0),
              0u);
}

// ---- diagnostic report ----

TEST(DebugEscape, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"C:\\Users\\张三\\app.db", "C:\\\\Users\\\\张三\\\\app.db"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0!", 5), "nul\\0!"},
        {"\x01\x1b\x7f", "\\u{1}\\u{1b}\\u{7f}"},
        {"\xc2\x85 \xc2\xa0 \xe2\x80\x8b \xe3\x80\x80", "\\u{85} \\u{a0} \\u{200b} \\u{3000}"},
        {"e\xcc\x81", "e\\u{301}"},
        {"plain 中文 é 😀", "plain 中文 é 😀"},
        {"bad \xff", "bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_escape(c.in), c.out) << c.in;
}

TEST(DiagnosticReport, ThirteenLines) {
    // ffprobe_path and ffprobe_version are left unset on purpose, to get the None lines below.
    EnvironmentReport r;
    r.portable = true;
    r.data_dir = "/r/data";
    r.database_path = "/r/data/app.db";
    r.logs_dir = "/r/logs";
    r.ffmpeg_path = "/usr/bin/ffmpeg";
    r.ffmpeg_version = "ffmpeg version \"5\"";
    r.encoders = {"h264_nvenc", "libx264"};
    r.hardware_encoders = {"h264_nvenc"};
    r.warnings = {kWarningNoFfprobe};
    auto now = std::chrono::system_clock::from_time_t(1714526130); // 2024-05-01T01:15:30Z
    // Folders are written as they are, while optional values appear as Some("...") or None and
    // lists as quoted items in brackets. Quotes inside a value are escaped, so the version "5"
    // comes out as \"5\".
    EXPECT_EQ(diagnostic_report_text(r, now), std::string("BelquorVantrel诊断报告\n") +
                                                  "生成时间: 2024-05-01T01:15:30Z\n"
                                                  "运行模式: Portable\n"
                                                  "数据目录: /r/data\n"
                                                  "数据库: /r/data/app.db\n"
                                                  "日志目录: /r/logs\n"
                                                  "FFmpeg: Some(\"/usr/bin/ffmpeg\")\n"
                                                  "FFmpeg版本: Some(\"ffmpeg version \\\"5\\\"\")\n"
                                                  "FFprobe: None\n"
                                                  "FFprobe版本: None\n"
                                                  "编码器: [\"h264_nvenc\", \"libx264\"]\n"
                                                  "硬件编码器: [\"h264_nvenc\"]\n"
                                                  "警告: [\"" +
                                                  kWarningNoFfprobe + "\"]\n");
    r.portable = false;
    // An empty list must still print its line, as [], so that the report keeps its fixed number of
    // lines.
    r.hardware_encoders.clear();
    std::string text = diagnostic_report_text(r, now);
    EXPECT_NE(text.find("运行模式: AppData\n"), std::string::npos);
    EXPECT_NE(text.find("硬件编码器: []\n"), std::string::npos);
}

TEST(DiagnosticReport, FileNameInLocalTimeAndLineTwoInUtc) {
    // POSIX zone strings count the offset westwards, so CST-8 means eight hours ahead of UTC. The
    // tzset call makes the C library read the new value; without it local times could still use
    // the previous zone.
    test::ScopedEnv tz("TZ", std::string("CST-8"));
    ::tzset();
    auto now = std::chrono::system_clock::from_time_t(1714526130); // 09:15:30 at UTC+8
    EXPECT_EQ(diagnostic_report_path("/logs", now), fs::path("/logs/diagnostic_20240501_091530.txt"));
    Install in;
    EnvironmentReport r;
    fs::path file = write_diagnostic_report(in.state.paths.logs_dir, r, now);
    std::string text = test::read_text(file);
    // The leading newline ties the match to the start of a line. The time is in UTC here, although
    // the file name carries the local 091530.
    EXPECT_NE(text.find("\n生成时间: 2024-05-01T01:15:30Z\n"), std::string::npos);
    // The same second again replaces the file.
    r.portable = true;
    // File names resolve only to the second, so an equal time gives an equal path, and the later
    // content must win.
    EXPECT_EQ(write_diagnostic_report(in.state.paths.logs_dir, r, now), file);
    EXPECT_NE(test::read_text(file).find("Portable"), std::string::npos);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(DiagnosticReport, ExportWritesIntoTheLogsFolder) {
    Install in;
    test::IsolatedLookup env((in.d / "empty").string());
    fs::path file = export_diagnostic_report(in.state);
    EXPECT_EQ(file.parent_path(), in.state.paths.logs_dir);
    EXPECT_EQ(file.filename().string().rfind("diagnostic_", 0), 0u);
    std::string text = test::read_text(file);
    // Thirteen newlines mean that the last line is ended too and that no value brings in a line
    // break of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    EXPECT_NE(text.find("FFmpeg: None\nFFmpeg版本: None\n"), std::string::npos);
    for (const auto& e : fs::directory_iterator(in.state.paths.logs_dir)) // no temporary left beside it
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    // The export does not create a missing logs folder again; it fails with an io error instead.
    fs::remove_all(in.state.paths.logs_dir);
    EXPECT_EQ(error_of([&] { export_diagnostic_report(in.state); }).rfind("io error: ", 0), 0u);
}
