// The three import commands end to end: real clips, a migrated store, the
// command table and a page stand-in that records the progress events.
#include <gtest/gtest.h>

#include <climits>
#include <regex>

#include "features/library/library_test_support.h"
#include "sidecar/locator.h"
#include "utils/file_helpers.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LibraryBed;
using test::progress_event;

// Both warnings in WithoutFfmpegEveryFileIsImportedWithAWarning are compared with this text in
// full, so the wording and spacing count. The two literals join into one string; the space that
// ends the first belongs to the sentence.
const char* kNotFoundWarning =
    "缩略图生成失败：未找到 FFmpeg。请使用完整安装包或便携版，不要只单独运行 exe；也可以把 ffmpeg "
    "放在软件同目录、ffmpeg 文件夹，或配置到系统 PATH。";

// The size and the names are checked together, so a command added to the table must also be
// entered here. The body also runs one row without its projectId.
TEST(LibraryCommands, ThreeLongRunningRows) {
    LibraryBed b;
    EXPECT_EQ(b.table.size(), 3u);
    for (const char* n : {"import_asset_files", "import_asset_folder", "import_music_files"}) {
        const CommandSpec* spec = b.table.find(n);
        // A fatal check, because the next line reads through the pointer.
        ASSERT_NE(spec, nullptr) << n;
        EXPECT_EQ(spec->mode, CommandMode::Async) << n;
    }
    // The body does not run without its arguments.
    CommandReply r = b.run("import_asset_files", {{"paths", json::array()}, {"progressId", "p"}});
    // The list is empty and progressId is given, which with a projectId would still send a closing
    // event. The refusal comes earlier, so nothing is sent, and its text names the argument that
    // is missing.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("projectId"), std::string::npos) << r.text;
    EXPECT_TRUE(b.app->events().empty());
}

// ---- video files ----

TEST(ImportAssetFiles, OneImportedOneDuplicateTwoFailedWithProgress) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    std::string txt = (b.media / "x.txt").string();
    test::write_text(txt, "not a video");

    // One path for each outcome: a is new, a again matches the stored content, rel.mp4 is refused
    // for not being absolute, and x.txt exists but has an extension that is not accepted. One bad
    // path does not stop the others.
    json r = b.import_files({a, a, "rel.mp4", txt}, {{"progressId", "p-1"}});
    ASSERT_EQ(r["imported"].size(), 1u);
    ASSERT_EQ(r["duplicates"].size(), 1u);
    // Failures keep the order of the input and the path as given. The path is pasted into JSON
    // text unescaped, so the bed's folder must not hold a quote or a backslash.
    EXPECT_EQ(r["failed"], json::parse(R"([{"path":"rel.mp4","reason":"文件路径必须是绝对路径"},
                                          {"path":")" +
                                       txt + R"(","reason":"不支持的视频格式"}])"));
    EXPECT_EQ(r["warnings"], json::array());

    const json& asset = r["imported"][0];
    std::string id = asset["id"];
    // The form of a random UUID: the third group starts with 4 for the version, the fourth with 8,
    // 9, a or b for the variant.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(asset["name"], "a.mp4");
    // The record holds the resolved path, while the progress events further down carry the path as
    // the caller wrote it.
    EXPECT_EQ(asset["file_path"], fs::canonical(a).string());
    EXPECT_EQ(asset["file_hash"], test::sha256sum_of(a));
    // Encoded frames need not add up to exactly one second, hence the margin of 100 ms.
    EXPECT_NEAR(asset["duration_ms"].get<double>(), 1000, 100);
    EXPECT_EQ(asset["width"], 160);
    EXPECT_EQ(asset["height"], 90);
    EXPECT_EQ(asset["fps"], 25.0);
    EXPECT_EQ(asset["video_codec"], "h264");
    EXPECT_EQ(asset["audio_codec"], "aac");
    EXPECT_EQ(asset["has_audio"], true);
    EXPECT_EQ(asset["file_size"], fs::file_size(a));
    EXPECT_EQ(asset["orientation"], "landscape");
    EXPECT_EQ(asset["enabled"], true);
    EXPECT_EQ(asset["favorite"], false);
    EXPECT_EQ(asset["usage_count"], 0);
    EXPECT_TRUE(
        std::regex_match(asset["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(asset["created_at"], asset["updated_at"]);
    // The reply for a new import still shows empty tag lists, although the project tag is in the
    // database once the run is over. The duplicate below does show it.
    for (const auto& [key, list] : asset["tags"].items()) EXPECT_EQ(list, json::array()) << key;

    // The thumbnail: named after the id, 320 wide, height by the aspect ratio.
    fs::path thumb = b.state->paths.thumbnails_dir / (id + ".jpg");
    EXPECT_EQ(asset["thumbnail_path"], thumb.string());
    // 160x90 scaled to a width of 320 gives 90 * 320 / 160 = 180.
    EXPECT_EQ(test::frame_size_of(thumb.string()), "320x180");

    // The duplicate is the stored record, its project tag included.
    json stored = asset;
    stored["tags"]["project"] = json::array({b.project_id()});
    EXPECT_EQ(r["duplicates"][0], stored);

    // One row, its project tag, one enabled link to the first enabled pool.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 1);
    // The ids go straight into the SQL text. That works because they hold no quotes; the asset id
    // was matched against the UUID pattern above.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags WHERE tag_type = 'project' AND tag_value = '" + b.project_id() +
                      "' AND asset_id = '" + id + "'"),
              1);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets"), 1);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets WHERE shot_group_id = '" + b.group(0) +
                      "' AND enabled = 1 AND weight = 1 AND max_usage_count IS NULL"),
              1);

    // An event goes out before its file is handled, so completed counts the files already done: 0
    // for the first of four, 3 for the last. Duplicates and failures advance it like imports. The
    // closing event has completed equal to total and no current file.
    std::vector<json> events = b.app->progress();
    std::vector<json> want = {progress_event("p-1", 0, 4, a), progress_event("p-1", 1, 4, a),
                              progress_event("p-1", 2, 4, "rel.mp4"), progress_event("p-1", 3, 4, txt),
                              progress_event("p-1", 4, 4, "")};
    EXPECT_EQ(events, want);
    // Comparing parsed objects ignores the order of keys, so the raw payload is compared once as
    // well to fix the order and the spelling.
    EXPECT_EQ(b.app->events().back().payload, R"({"request_id":"p-1","completed":4,"total":4,"current_file":""})");
}

TEST(ImportAssetFiles, ProgressOnlyWithAnId) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    json r = b.import_files({a, "/nowhere/b.mp4"});
    EXPECT_EQ(r["imported"].size(), 1u);
    // A missing file is reported with the system's error text and leaves the import of the first
    // path alone.
    EXPECT_EQ(r["failed"][0]["reason"], "io error: No such file or directory (os error 2)");
    EXPECT_TRUE(b.app->events().empty()); // not even the closing event

    // An empty list: the closing event alone; an id with quotes and CJK comes back unchanged.
    const std::string id = "say \"hi\" 导入";
    json empty = b.import_files({}, {{"progressId", id}});
    EXPECT_EQ(empty, json::parse(R"({"imported":[],"duplicates":[],"failed":[],"warnings":[]})"));
    EXPECT_EQ(b.app->progress(), std::vector<json>{progress_event(id, 0, 0, "")});
}

TEST(ImportAssetFiles, OrientationBySize) {
    LibraryBed b;
    // The width becomes 320 and the height follows, kept even: 90x160 gives 320 * 160 / 90 =
    // 568.9, which ends as 568, and 96x96 gives 320.
    struct Case {
        const char* size;
        const char* orientation;
        const char* thumbnail;
    } cases[] = {{"90x160", "portrait", "320x568"}, {"160x90", "landscape", "320x180"}, {"96x96", "square", "320x320"}};
    std::vector<std::string> paths;
    // The size doubles as the file name, so the clips do not overwrite one another. Replies keep
    // the input order, which lets index i pair a result with its case.
    for (const auto& c : cases) paths.push_back(b.clip(std::string(c.size) + ".mkv", c.size));
    json r = b.import_files(paths);
    ASSERT_EQ(r["imported"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r["imported"][i]["orientation"], cases[i].orientation) << cases[i].size;
        EXPECT_EQ(test::frame_size_of(r["imported"][i]["thumbnail_path"]), cases[i].thumbnail) << cases[i].size;
    }
}

// Needs a file system that tells upper from lower case, or the second clip would replace the
// first. The three clips must also differ in content, since equal bytes would be reported as
// duplicates.
TEST(ImportAssetFiles, UpperCaseExtensionAndExactPathIdentity) {
    LibraryBed b;
    std::string upper = b.clip("A.mp4");
    std::string lower = b.clip("a.mp4");
    std::string mkv = b.clip("clip.MKV");
    json r = b.import_files({upper, lower, mkv});
    ASSERT_EQ(r["imported"].size(), 3u) << r.dump();
    EXPECT_EQ(r["imported"][0]["name"], "A.mp4");
    EXPECT_EQ(r["imported"][1]["name"], "a.mp4");
    EXPECT_EQ(r["imported"][2]["name"], "clip.MKV");
    EXPECT_NE(r["imported"][0]["file_path"], r["imported"][1]["file_path"]);
}

// Identity is the content, not the path: the copy has another name and folder but the same bytes.
TEST(ImportAssetFiles, FileAlreadyInTheLibraryUnderAnotherName) {
    LibraryBed b;
    std::string a = b.clip("first/a.mp4");
    fs::create_directories(b.media / "second");
    fs::copy_file(a, b.media / "second/copy.mp4");
    // No pool is named here, so the first link goes to group(0). The second import then has to add
    // a link to group(2) rather than find one.
    json first = b.import_files({a});
    // Into another pool: linked there, reported with its stored name and path.
    json again = b.import_files({(b.media / "second/copy.mp4").string()}, {{"shotGroupId", b.group(2)}});
    ASSERT_EQ(again["duplicates"].size(), 1u);
    EXPECT_EQ(again["duplicates"][0]["name"], "a.mp4");
    EXPECT_EQ(again["duplicates"][0]["file_path"], first["imported"][0]["file_path"]);
    EXPECT_EQ(again["warnings"], json::array());
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets WHERE shot_group_id = '" + b.group(2) + "'"), 1);
    // Counts the entries of the thumbnail folder. One means that the duplicate left no second
    // image behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(b.state->paths.thumbnails_dir), fs::directory_iterator()), 1);
}

TEST(ImportAssetFiles, DuplicateSwitchesItsLinkOnAgainKeepingWeightAndLimit) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    b.import_files({a});
    {
        // The inner block closes this connection before the import runs. The old dates matter
        // because timestamps have whole seconds: without them an update within the same second
        // would look like no update.
        db::Connection c = db::open_database(b.handle().database);
        c.exec("UPDATE shot_group_assets SET enabled = 0, weight = 3, max_usage_count = 7, "
               "created_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z'");
    }
    json r = b.import_files({a});
    ASSERT_EQ(r["duplicates"].size(), 1u);
    db::Connection c = db::open_database(b.handle().database);
    auto st = c.prepare("SELECT weight, max_usage_count, enabled, created_at, updated_at FROM shot_group_assets");
    // Together with the last check this proves exactly one link row, so the old link was updated
    // and no second one was added.
    ASSERT_TRUE(st.step());
    db::Row row = st.row();
    EXPECT_EQ(row.number(0), 3);
    EXPECT_EQ(row.integer(1), 7);
    EXPECT_EQ(row.integer(2), 1);
    EXPECT_EQ(row.text(3), "2020-01-01T00:00:00Z");
    // Switching the link on again counts as a change, so updated_at moves while created_at stays.
    EXPECT_NE(row.text(4), "2020-01-01T00:00:00Z");
    EXPECT_FALSE(st.step());
}

// ---- the target pool ----

TEST(ImportAssetFiles, TargetPool) {
    // The members are functions of the bed because pool ids exist only after a bed is built. For
    // shot_group, nullopt leaves the argument out and an empty string sends it empty; both must
    // choose the default pool.
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(LibraryBed&)> shot_group; // nullopt: argument absent
        std::function<void(LibraryBed&)> prepare;
        std::function<std::string(LibraryBed&)> linked_to; // "" for no link
    } cases[] = {
        {"absent: the first enabled by sort order", [](LibraryBed&) { return std::nullopt; },
         [](LibraryBed& b) {
             // With group(0) off, the default has to move on to group(1), which shows that the
             // choice looks at the enabled flag and not just at the sort order.
             db::Connection c = db::open_database(b.handle().database);
             c.exec(("UPDATE shot_groups SET enabled = 0 WHERE id = '" + b.group(0) + "'").c_str());
         },
         [](LibraryBed& b) { return b.group(1); }},
        {"empty: as absent", [](LibraryBed&) { return std::string(); }, [](LibraryBed&) {},
         [](LibraryBed& b) { return b.group(0); }},
        {"a disabled pool named: used unchanged", [](LibraryBed& b) { return b.group(3); },
         [](LibraryBed& b) {
             // Switches off all pools, so the link to group(3) can come only from the explicit
             // name. A named pool is not tested for being enabled.
             db::Connection c = db::open_database(b.handle().database);
             c.exec("UPDATE shot_groups SET enabled = 0");
         },
         [](LibraryBed& b) { return b.group(3); }},
        {"no enabled pool: tagged, linked nowhere", [](LibraryBed&) { return std::nullopt; },
         [](LibraryBed& b) {
             // The same state as in the case before, but with no pool named. The import still
             // succeeds and merely has nothing to link to.
             db::Connection c = db::open_database(b.handle().database);
             c.exec("UPDATE shot_groups SET enabled = 0");
         },
         [](LibraryBed&) { return std::string(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bed for each case, so the counts below start from zero.
        LibraryBed b;
        c.prepare(b);
        json extra = json::object();
        if (auto g = c.shot_group(b)) extra["shotGroupId"] = *g;
        json r = b.import_files({b.clip("a.mp4")}, extra);
        ASSERT_EQ(r["imported"].size(), 1u) << r.dump();
        // The project tag is written whether or not a pool was found.
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags WHERE tag_type = 'project'"), 1);
        std::string want = c.linked_to(b);
        // The total and the count for the wanted pool together show that the link exists there and
        // nowhere else.
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets"), want.empty() ? 0 : 1);
        if (!want.empty()) {
            EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets WHERE shot_group_id = '" + want + "'"), 1);
        }
    }
}

TEST(ImportAssetFiles, ShotGroupNamingNoGroupIsRefusedBeforeAnythingIsStored) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    // Goes through run to get the raw reply, since the command as a whole is expected to fail and
    // there is no result object to read.
    CommandReply r =
        b.run("import_asset_files",
              {{"projectId", b.project_id()}, {"paths", {a}}, {"shotGroupId", "gone"}, {"progressId", "p"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "目标镜头不存在：gone");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags"), 0);
    // A progress id was given, yet not even the event for the first file is sent: the pool is
    // checked before the run begins.
    EXPECT_TRUE(b.app->events().empty());
}

TEST(ImportAssetFiles, AFailedStoreLeavesNothingAndARetryImports) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    {
        db::Connection c = db::open_database(b.handle().database);
        // RAISE(ABORT) undoes just the failing statement, not earlier ones in the same
        // transaction. The asset row and its tag are therefore gone only if the import rolls back
        // all its writes together.
        c.exec("CREATE TRIGGER refuse_links BEFORE INSERT ON shot_group_assets "
               "BEGIN SELECT RAISE(ABORT, 'link refused'); END");
    }
    json r = b.import_files({a});
    // A database error on one file becomes that file's entry in failed; the command itself still
    // succeeds.
    EXPECT_EQ(r["failed"], json::parse(R"([{"path":")" + a + R"(","reason":"database error: link refused"}])"));
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags"), 0);
    // Its thumbnail named no stored material, so it went too.
    EXPECT_TRUE(fs::is_empty(b.state->paths.thumbnails_dir));
    {
        db::Connection c = db::open_database(b.handle().database);
        c.exec("DROP TRIGGER refuse_links");
    }
    json retry = b.import_files({a});
    EXPECT_EQ(retry["imported"].size(), 1u);
    // A leftover asset row would match by hash and turn the retry into a duplicate, so an empty
    // list here confirms that the first attempt was undone.
    EXPECT_EQ(retry["duplicates"].size(), 0u);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets"), 1);
}

TEST(ImportAssetFiles, ThumbnailFolderThatCannotBeMadeEndsTheRun) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    // A plain file now holds the folder's name, so creating the folder must fail.
    fs::remove_all(b.state->paths.thumbnails_dir);
    test::write_text(b.state->paths.thumbnails_dir, "a file in the way");
    CommandReply r = b.run("import_asset_files", {{"projectId", b.project_id()}, {"paths", {a}}, {"progressId", "p"}});
    EXPECT_FALSE(r.ok);
    // rfind with position 0 tests for a prefix. The system's wording after it is left open.
    EXPECT_EQ(r.text.rfind("io error: ", 0), 0u) << r.text;
    // The folder is prepared before the first event, so a listener hears nothing of a run that
    // could not start.
    EXPECT_TRUE(b.app->events().empty());
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
}

// ---- thumbnails ----

TEST(ImportAssetFiles, WithoutFfmpegEveryFileIsImportedWithAWarning) {
    LibraryBed b;
    std::vector<std::string> paths = {b.clip("a.mp4"), b.clip("b.mp4")};
    // The clips are made first, so that they do not depend on the changed environment. From here
    // the program lookup is cut off from the normal places until the guards go out of scope.
    test::IsolatedLookup lookup((b.d / "empty-path").string());
    // Probing must keep working, or the files would fail instead of being imported without a
    // thumbnail.
    test::ScopedEnv probe("VANTREL_FFPROBE", test::system_program("ffprobe").string());
    test::ScopedEnv missing("VANTREL_FFMPEG", (b.d / "no-such-ffmpeg").string());
    json r = b.import_files(paths);
    ASSERT_EQ(r["imported"].size(), 2u);
    // The warning is repeated for each file and not merged into one.
    EXPECT_EQ(r["warnings"], json::array({kNotFoundWarning, kNotFoundWarning}));
    for (const auto& a : r["imported"]) EXPECT_TRUE(a["thumbnail_path"].is_null());
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets WHERE thumbnail_path IS NULL"), 2);
}

// ffmpeg makes the thumbnail with its own mask; it ends the user's alone.
TEST(ImportAssetFiles, ThumbnailIsTheUsersAlone) {
    // With mask 022 a file created in the usual way with 0666 ends as 0644. Reading back 0600
    // therefore shows that the mode was narrowed on purpose.
    test::ScopedUmask mask(022);
    LibraryBed b;
    json r = b.import_files({b.clip("a.mp4")});
    ASSERT_EQ(r["imported"].size(), 1u);
    EXPECT_EQ(test::mode_of(r["imported"][0]["thumbnail_path"].get<std::string>()), 0600);
}

TEST(ImportAssetFiles, ThumbnailRetriesWithoutTheSeek) {
    struct Case {
        const char* what;
        std::function<void(test::FakeProgram&)> answers;
        json warnings;
    } cases[] = {
        {"both runs fail: the last error, whole",
         [](test::FakeProgram& f) {
             // An answer is chosen by an argument of the call: the seek time picks the first, and
             // the run without it falls to the default. The warning carries the second error, with
             // its leading spaces and its newline kept, and drops "seek failed".
             f.answer("00:00:00.100", "", "seek failed\n", 1).answer("default", "", "  no frame decoded\n", 1);
         },
         json::array({"缩略图生成失败：  no frame decoded\n"})},
        {"the run from the start succeeds",
         [](test::FakeProgram& f) { f.answer("00:00:00.100", "", "seek failed", 1); }, json::array()},
        {"failing silently", [](test::FakeProgram& f) { f.answer("default", "", "", 1); },
         json::array({"缩略图生成失败："})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryBed b;
        std::string a = b.clip("a.mp4");
        test::FakeProgram fake(b.d / "fake", "ffmpeg");
        c.answers(fake);
        test::ScopedEnv env("VANTREL_FFMPEG", fake.path().string());
        json r = b.import_files({a});
        ASSERT_EQ(r["imported"].size(), 1u);
        EXPECT_EQ(r["warnings"], c.warnings);
        std::string id = r["imported"][0]["id"];
        fs::path target = b.state->paths.thumbnails_dir / (id + ".jpg");
        std::string input = fs::canonical(a).string();
        // The second command line equals the first without the -ss pair. With -y it may overwrite
        // whatever the first run left at the same target, and -2 in the scale keeps the aspect
        // ratio with an even height.
        std::vector<std::vector<std::string>> runs = {{"-y", "-hide_banner", "-loglevel", "error", "-ss",
                                                       "00:00:00.100", "-i", input, "-frames:v", "1", "-vf",
                                                       "scale=320:-2", target.string()},
                                                      {"-y", "-hide_banner", "-loglevel", "error", "-i", input,
                                                       "-frames:v", "1", "-vf", "scale=320:-2", target.string()}};
        EXPECT_EQ(fake.runs(), runs);
        // The exit code decides; the file itself is not looked at.
        if (c.warnings.empty()) EXPECT_EQ(r["imported"][0]["thumbnail_path"], target.string());
        else EXPECT_TRUE(r["imported"][0]["thumbnail_path"].is_null());
    }
}

TEST(ImportAssetFiles, FfmpegThatCannotStartIsTriedOnce) {
    LibraryBed b;
    std::string a = b.clip("a.mp4");
    fs::path bogus = b.d / "bin/ffmpeg";
    // The literal is split because E is a hex digit and would be read as part of \x7f. The length
    // of 15 is that one byte plus the 14 characters of "ELF not really". The header is right but
    // no program follows it.
    test::write_text(bogus, std::string("\x7f"
                                        "ELF not really",
                                        15));
    // Executable, so that missing permission is not the reason the start fails.
    fs::permissions(bogus, fs::perms::owner_all);
    test::ScopedEnv env("VANTREL_FFMPEG", bogus.string());
    json r = b.import_files({a});
    ASSERT_EQ(r["imported"].size(), 1u);
    ASSERT_EQ(r["warnings"].size(), 1u);
    // The program never ran and so printed nothing; the warning carries the error of starting it
    // instead. The material is imported all the same.
    EXPECT_EQ(r["warnings"][0].get<std::string>().rfind("缩略图生成失败：io error: ", 0), 0u) << r["warnings"][0];
}

TEST(ImportAssetFiles, ProbeFailuresFailTheFile) {
    LibraryBed b;
    std::string silent_audio = (b.media / "sound.mp4").string();
    // Sound alone in an mp4 passes the extension check and the probe, then fails for want of a
    // video stream.
    test::make_clip(silent_audio, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    std::string garbage = (b.media / "garbage.mov").string();
    test::write_text(garbage, "definitely not a movie");
    // The last path is an existing folder. It is reported as no such file and not as an
    // unsupported format, so the test for a regular file comes before the one for the extension.
    json r = b.import_files({silent_audio, garbage, b.media.path().string() + "/"});
    ASSERT_EQ(r["failed"].size(), 3u);
    EXPECT_EQ(r["failed"][0]["reason"], "没有检测到视频流");
    // Just a fragment is compared, because the rest of the message is ffprobe's own.
    EXPECT_NE(r["failed"][1]["reason"].get<std::string>().find("Invalid data"), std::string::npos) << r["failed"][1];
    EXPECT_EQ(r["failed"][2]["reason"], "文件不存在");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_TRUE(fs::is_empty(b.state->paths.thumbnails_dir));
}

// ---- folders ----

TEST(ImportAssetFolder, WalksInListingOrderAndImportsWhatItFinds) {
    LibraryBed b;
    fs::path root = b.media / "folder";
    b.clip("folder/a.mp4");
    b.clip("folder/b.MOV");
    b.clip("folder/x/y.mkv");
    test::write_text(root / "c.txt", "text");
    // A name that is just a dot and letters has no extension for std::filesystem, so this file is
    // passed over. Were it taken, the total in the events would be 4.
    fs::copy_file(root / "a.mp4", root / ".mp4");
    // Links met during the walk are passed over too, although this one leads to an accepted clip.
    // Like c.txt, it does not appear in failed.
    fs::create_symlink(root / "b.MOV", root / "link.mp4");

    json r = json::parse(b.run("import_asset_folder",
                               {{"projectId", b.project_id()}, {"folderPath", root.string()}, {"progressId", "f"}})
                             .text);
    // Listing order of the root, x's content at x's place.
    std::vector<std::string> want;
    // A folder is listed in no fixed order, so the expected list is built by reading the same
    // folder and not written out. If x is listed between a.mp4 and b.MOV, y.mkv has to come
    // between them.
    for (const auto& e : fs::directory_iterator(root)) {
        std::string name = e.path().filename();
        if (name == "a.mp4" || name == "b.MOV") want.push_back(e.path());
        if (name == "x") want.push_back(root / "x/y.mkv");
    }
    std::vector<std::string> got;
    for (const auto& a : r["imported"]) got.push_back(a["file_path"]);
    // Stored paths are resolved while these are built from root as it stands, so the comparison
    // relies on the bed's folder having no link in its path.
    EXPECT_EQ(got, want);
    EXPECT_EQ(r["failed"], json::array());
    std::vector<json> events = b.app->progress();
    // Three files and the closing event. The first event already has the total of 3, so the walk
    // is finished before the first import.
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i], progress_event("f", i, 3, want[i]));
    EXPECT_EQ(events[3], progress_event("f", 3, 3, ""));
}

TEST(ImportAssetFolder, RootCases) {
    LibraryBed b;
    std::string single = b.clip("one/only.mp4");
    fs::create_directories(b.media / "empty");

    // The path given as the folder is a file here; it is imported as the only item.
    json one = json::parse(
        b.run("import_asset_folder", {{"projectId", b.project_id()}, {"folderPath", single}, {"progressId", "1"}})
            .text);
    EXPECT_EQ(one["imported"].size(), 1u);
    EXPECT_EQ(b.app->progress().front(), progress_event("1", 0, 1, fs::canonical(single).string()));

    json none = json::parse(
        b.run("import_asset_folder",
              {{"projectId", b.project_id()}, {"folderPath", (b.media / "empty").string()}, {"progressId", "2"}})
            .text);
    EXPECT_EQ(none, json::parse(R"({"imported":[],"duplicates":[],"failed":[],"warnings":[]})"));
    EXPECT_EQ(b.app->progress().back(), progress_event("2", 0, 0, ""));

    // The two runs above left their events, so the check is that the number does not grow. Unlike
    // the empty folder, a missing one fails the command and sends no closing event.
    size_t before = b.app->events().size();
    CommandReply missing =
        b.run("import_asset_folder",
              {{"projectId", b.project_id()}, {"folderPath", (b.media / "nope").string()}, {"progressId", "3"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "io error: No such file or directory (os error 2)");
    EXPECT_EQ(b.app->events().size(), before);
}

// A folder the walk cannot open stays out with the io error's text, as a
// file that fails does; what it could read is imported.
TEST(ImportAssetFolder, AFolderItCannotReadStaysOutWithItsReason) {
    LibraryBed b;
    b.clip("folder/a.mp4");
    // Resolved first, because the failed path is compared as text with one built from this root.
    fs::path root = fs::canonical(b.media / "folder");
    // Twenty nested folders of 255 letters come to 20 * 256 = 5120 characters, beyond the 4096 of
    // PATH_MAX on Linux, so the walk must hit the limit before the end of the chain.
    test::FolderChain chain(root, std::string(255, 'n'), 20);
    json r =
        json::parse(b.run("import_asset_folder", {{"projectId", b.project_id()}, {"folderPath", root.string()}}).text);
    ASSERT_EQ(r["imported"].size(), 1u);
    EXPECT_EQ(r["imported"][0]["file_path"], (root / "a.mp4").string());
    ASSERT_EQ(r["failed"].size(), 1u);
    // Finds the first folder whose path is too long. With a root of 50 characters, 15 levels give
    // 3890 and still open, while 16 give 4146 and do not. The four below it are never reached,
    // hence a single failure.
    fs::path too_long = root;
    while (too_long.native().size() < PATH_MAX) too_long /= std::string(255, 'n');
    EXPECT_EQ(r["failed"][0]["path"], too_long.string());
    EXPECT_EQ(r["failed"][0]["reason"], "io error: File name too long (os error 36)");
}

TEST(ImportAssetFolder, ANameThatIsNotUtf8IsRefusedWithAClearReason) {
    LibraryBed b;
    fs::path root = b.media / "folder";
    std::string clip = b.clip("folder/ok.mp4");
    // The bytes ff and fe do not occur in valid UTF-8, while Linux accepts them in a file name.
    const std::string bad_name = "bad\xff\xfe.mp4";
    fs::rename(clip, root / bad_name);
    // A well-named link to it from outside the walk reaches it through import_asset_files.
    fs::create_symlink(root / bad_name, b.media / "alias.mp4");

    json r =
        json::parse(b.run("import_asset_folder", {{"projectId", b.project_id()}, {"folderPath", root.string()}}).text);
    ASSERT_EQ(r["failed"].size(), 1u);
    EXPECT_EQ(r["failed"][0]["reason"], library::kPathNotUtf8);
    // JSON text has to be UTF-8, so the reported path has U+FFFD, the bytes EF BF BD, in place of
    // each bad byte: two bytes, two marks.
    EXPECT_EQ(r["failed"][0]["path"], root.string() + "/bad\xEF\xBF\xBD\xEF\xBF\xBD.mp4");

    // The link's own name is fine, but the path to be stored is the resolved one, and that ends in
    // the bad name.
    json alias = b.import_files({(b.media / "alias.mp4").string()});
    ASSERT_EQ(alias["failed"].size(), 1u);
    EXPECT_EQ(alias["failed"][0]["reason"], library::kPathNotUtf8);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
}

TEST(ImportPaths, ANulByteNamesNoFileNotTheShorterPath) {
    LibraryBed b;
    std::string clip = b.clip("folder/a.mp4");
    test::write_text(b.media / "folder/a.mp3", "an allowed name before the NUL");
    const std::string nul_error = "io error: file name contained an unexpected NUL byte";
    // Each text cut at its NUL names an existing file or folder.
    const std::string video = clip + std::string("\0.txt", 5);
    // The explicit lengths keep the NUL and what follows; built from the literal alone, the string
    // would end at the NUL and be empty. Here 2 covers the NUL and x.
    const std::string music = (b.media / "folder/a.mp3").string() + std::string("\0x", 2);
    const std::string folder = (b.media / "folder").string() + std::string("\0/none", 6);

    json r = b.import_files({video}, {{"progressId", "v"}});
    // The path comes back whole, with its NUL and tail. It ends in .txt, yet the reason is the
    // NUL, so that is noticed before the extension is judged.
    EXPECT_EQ(r["failed"], json::array({{{"path", video}, {"reason", nul_error}}}));
    CommandReply m = b.run("import_music_files", {{"paths", {music}}});
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(json::parse(m.text)["failed"], json::array({{{"path", music}, {"reason", nul_error}}}));

    size_t before = b.app->events().size();
    CommandReply f =
        b.run("import_asset_folder", {{"projectId", b.project_id()}, {"folderPath", folder}, {"progressId", "f"}});
    // For a file the NUL costs one entry in failed; for the folder it ends the command, as there
    // is nothing to walk.
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.text, nul_error);
    EXPECT_EQ(b.app->events().size(), before);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM music_assets"), 0);
}

// ---- music ----

struct MusicBed : LibraryBed {
    // The title holds the name, so tracks with different names differ in their bytes and hashes
    // although the tone is the same. The codec must suit the container that the extension selects.
    std::string track(const std::string& name, const std::string& codec = "libmp3lame") {
        std::string p = (media / name).string();
        test::make_clip(p, {"-f", "lavfi", "-i", "sine=f=330:d=1", "-c:a", codec, "-metadata", "title=" + name});
        return p;
    }
    // Sends no projectId, as music is imported without one. Keys in extra replace those already
    // set. If the command fails, the test is marked as failed and a null value is returned, so
    // size checks on its lists then find 0.
    json import_music(const std::vector<std::string>& paths, json extra = json::object()) {
        json args = {{"paths", paths}};
        args.update(extra);
        CommandReply r = run("import_music_files", args);
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text) : json();
    }
};

TEST(ImportMusicFiles, SameFileTwiceIsOneImportAndOneDuplicate) {
    MusicBed b;
    std::string song = b.track("a.MP3");
    json r = b.import_music({song, song}, {{"progressId", "m"}});
    ASSERT_EQ(r["imported"].size(), 1u);
    ASSERT_EQ(r["duplicates"].size(), 1u);
    // The whole records are equal, whereas a video's duplicate differs from its import by the
    // project tag.
    EXPECT_EQ(r["duplicates"][0], r["imported"][0]);
    const json& m = r["imported"][0];
    EXPECT_EQ(m["name"], "a.MP3");
    EXPECT_EQ(m["file_path"], fs::canonical(song).string());
    EXPECT_EQ(m["file_hash"], test::sha256sum_of(song));
    EXPECT_NEAR(m["duration_ms"].get<double>(), 1000, 100);
    EXPECT_EQ(m["enabled"], true);
    EXPECT_EQ(m["favorite"], false);
    EXPECT_EQ(m["usage_count"], 0);
    EXPECT_EQ(m["created_at"], m["updated_at"]);
    EXPECT_EQ(r["failed"], json::array());
    EXPECT_EQ(r["warnings"], json::array());
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM music_assets"), 1);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(b.app->progress(), (std::vector<json>{progress_event("m", 0, 2, song), progress_event("m", 1, 2, song),
                                                    progress_event("m", 2, 2, "")}));
}

TEST(ImportMusicFiles, FailuresAreThePathAsGivenWithTheReason) {
    MusicBed b;
    std::string txt = (b.media / "notes.txt").string();
    test::write_text(txt, "la la");
    std::string video_only = (b.media / "picture.m4a").string();
    // An accepted audio extension around a file that has only a picture, so the failure comes from
    // the streams found and not from the name.
    test::make_clip(video_only, {"-f", "lavfi", "-i", "testsrc2=s=160x90:d=1", "-c:v", "libx264", "-f", "mp4"});
    // A track whose real name is not UTF-8, reached through a well-named link.
    std::string badly_named = (b.media / "bad\xff.mp3").string();
    // The content is no audio. If it were probed the reason would be a different one, so the
    // expected reason shows that the name is checked first.
    test::write_text(badly_named, "never read");
    std::string alias = (b.media / "alias.mp3").string();
    fs::create_symlink(badly_named, alias);
    json r = b.import_music({"song.mp3", txt, video_only, (b.media / "gone.mp3").string(), alias});
    // The list follows the input order. The literal with the delimiter x is needed because its
    // text contains a closing parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_EQ(r["failed"], json::parse(R"([
        {"path":"song.mp3","reason":"文件路径必须是绝对路径"},
        {"path":")" + txt + R"(","reason":"不支持的音频格式"},
        {"path":")" + video_only + R"(","reason":"没有检测到音频流"},
        {"path":")" + (b.media / "gone.mp3").string() +
                                       R"x(","reason":"io error: No such file or directory (os error 2)"},
        {"path":")x" + alias + R"(","reason":")" +
                                       library::kPathNotUtf8 + R"("}])"));
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM music_assets"), 0);
    EXPECT_TRUE(b.app->events().empty());
}

TEST(ImportMusicFiles, AStoredTrackIsReturnedUnchanged) {
    MusicBed b;
    std::string song = b.track("new name.ogg", "libvorbis");
    {
        db::Connection c = db::open_database(b.handle().database);
        // Name and path differ from the new file, so the hash alone can match. The flags and the
        // usage count are the opposite of what a new import gets, so a reset of one of them would
        // show.
        auto st = c.prepare(
            "INSERT INTO music_assets(id, name, file_path, file_hash, duration_ms, enabled, favorite, usage_count, "
            "created_at, updated_at) VALUES('m1', 'old.ogg', '/old/old.ogg', ?1, 5, 0, 1, 9, 't0', 't1')");
        st.bind(1, test::sha256sum_of(song));
        st.execute();
    }
    json r = b.import_music({song}, {{"progressId", "x"}});
    EXPECT_EQ(r["duplicates"], json::parse(R"([{"id":"m1","name":"old.ogg","file_path":"/old/old.ogg","file_hash":")" +
                                           test::sha256sum_of(song) +
                                           R"(","duration_ms":5,"enabled":false,"favorite":true,"usage_count":9,
                                              "created_at":"t0","updated_at":"t1"}])"));
    // The stored row stays disabled as well. Importing a video again switches its pool link on,
    // but importing a track again changes nothing.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM music_assets WHERE enabled = 0"), 1);

    json empty = b.import_music({}, {{"progressId", "e"}});
    EXPECT_EQ(empty, json::parse(R"({"imported":[],"duplicates":[],"failed":[],"warnings":[]})"));
    // Looks at the last event only, since the import above sent its own under another id.
    EXPECT_EQ(b.app->progress().back(), progress_event("e", 0, 0, ""));
}

} // namespace
} // namespace vantrel
