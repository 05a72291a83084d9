/*
 * Checks that a project written to a configuration file or a zip package comes back equal to what
 * the store holds, and that refused or failed exports and imports leave their surroundings
 * unchanged. The usual path boots a project in a StoreDb, calls a writer, compares the file with
 * d.load and then lists the folder for leftovers. Package tests share the PackageCase fixture,
 * which saves a project with media on disk, and look into the archive through read_zip. Failures
 * are compared by the text that error_of catches, so rewording a message breaks them. One test
 * kills a forked export partway and then sweeps the temp folder.
 */
#include "features/project/export_service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <zip.h>

#include "features/project/store_test_support.h"
#include "support/bounded_call.h"
#include "support/eventually.h"
#include "utils/hash.h"
#include "utils/work_files.h"

namespace vantrel::exports {
namespace {

namespace fs = std::filesystem;
using records::ProjectSnapshot;
using test::error_of;
using test::make_asset;
using test::make_music;
using test::StoreDb;

using test::names_in;

// ---------------------------------------------------------------------------
// Configuration file

TEST(ConfigExport, WritesThePrettyDocumentAndDescribesIt) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // None of the folders on this path are made here, so the writer has to create both levels, and
    // the file name checks that non-ASCII names survive.
    fs::path out = d.tmp / "deep/er/项目.mixconfig";
    ExportedFileInfo info = write_project_config_file(d.handle(), s.project.id, out);
    std::string text = test::read_text(out);
    // Ends just inside the opening quote of exported_at, so the comparison pins the key order and
    // the two-space indent but not the time itself.
    std::string head = "{\n  \"format\": \"vantrel.mixconfig\",\n  \"format_version\": 1,\n  \"exported_at\": \"";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // Skips the timestamp, which must be exactly 20 characters, as in 2025-03-01T00:00:00Z.
    // Fractions of a second or a numeric offset would shift the text and fail the next comparison.
    std::string after_time = text.substr(head.size() + 20);
    std::string next = "\",\n  \"snapshot\": {\n    \"project\": {\n      \"id\": \"" + s.project.id + "\",";
    EXPECT_EQ(after_time.substr(0, next.size()), next);
    EXPECT_EQ(text.back(), '}');
    // The document ends at its closing brace, with no newline after it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
    EXPECT_EQ(info.output_path, out.string());
    EXPECT_EQ(info.file_size, text.size());
    // The reported hash and size must describe the bytes on disk, so both are worked out again
    // from the file as read back.
    EXPECT_EQ(info.sha256, sha256_hex(text));
    EXPECT_EQ(info.sha256.size(), 64u);

    // Read back, it is the project as stored.
    EXPECT_EQ(read_project_config_file(out), d.load(s.project.id));

    // A second export replaces the file and leaves nothing else in the folder.
    test::write_text(out, std::string(100000, 'x'));
    // The target now holds 100000 bytes of filler. A writer that only overwrote the beginning
    // would leave the old tail and the old size, which the next check would catch.
    write_project_config_file(d.handle(), s.project.id, out);
    EXPECT_LT(fs::file_size(out), 100000u);
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"项目.mixconfig"});
}

// The temporary file beside the target fits a file name too.
TEST(ConfigExport, ANameOfNearlyTheLongestFileNameIsWritten) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    std::string name;
    // The character takes three bytes in UTF-8, so 80 of them make 240 bytes and the ten of
    // ".mixconfig" bring the name to 250. With a limit of 255 bytes, a temporary name built by
    // adding more than five bytes to this one could not be created.
    for (int i = 0; i < 80; ++i) name += "项";
    name += ".mixconfig";
    ASSERT_EQ(name.size(), 250u);
    fs::path out = d.tmp / "long" / name;
    write_project_config_file(d.handle(), s.project.id, out);
    EXPECT_EQ(read_project_config_file(out), d.load(s.project.id));
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{name});
}

TEST(ConfigExport, UnknownProjectWritesNothing) {
    StoreDb d;
    d.boot();
    // Neither "new" nor "folder" exists. The check below looks at the upper one, so a failed
    // export may not leave even an empty parent folder behind.
    fs::path out = d.tmp / "new/folder/x.mixconfig";
    EXPECT_EQ(error_of([&] { write_project_config_file(d.handle(), "nobody", out); }),
              "database error: Query returned no rows");
    EXPECT_FALSE(fs::exists(d.tmp / "new"));
}

TEST(ConfigExport, RefusesToOverwriteTheDatabase) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // The database is named directly, by its write-ahead log beside it, and by a detour through
    // "..". The last differs from the stored path as text, so comparing plain strings would let it
    // through.
    for (const fs::path& target : {d.path, fs::path(d.path.string() + "-wal"), d.tmp / "data/../data/app.db"}) {
        EXPECT_EQ(error_of([&] { write_project_config_file(d.handle(), s.project.id, target); }),
                  "导出目标不能是数据库文件")
            << target;
    }
    // Booting again shows that the database still opens and still holds the same project after the
    // refusals.
    EXPECT_EQ(d.boot().project.id, s.project.id);
}

// Builds a one-line configuration around a nearly empty snapshot. The format goes in unescaped, so
// it must not contain quotes, and extra lands between two members, so it must bring its own
// leading comma, as in ,"extra":[1,2].
std::string config_text(const std::string& format, const std::string& extra = "") {
    ProjectSnapshot s;
    s.project.id = "p";
    return "{\"format\":\"" + format + "\",\"format_version\":1,\"exported_at\":\"t\"" + extra +
           ",\"snapshot\":" + records::write_project_snapshot_compact(s) + "}";
}

// The format name has to match exactly, down to case and trailing spaces, while the version number
// is not held against the file: 0 and 2 are both accepted. Unknown members are ignored, but a
// missing exported_at is an error.
TEST(ConfigImport, AcceptsOnlyItsOwnFormat) {
    test::TempDir tmp;
    fs::path in = tmp / "in.mixconfig";
    // The same snapshot text that config_text embeds, kept apart for the cases that change what
    // config_text fixes: the version, the members present, or the use of an array whose values
    // stand in member order.
    std::string snapshot = [] {
        ProjectSnapshot s;
        s.project.id = "p";
        return records::write_project_snapshot_compact(s);
    }();
    struct {
        const char* what;
        std::string text;
        std::string expected; // "ok", an exact text, or a prefix ending in "…"
    } cases[] = {
        {"package format", config_text("vantrel.mixproject"), "项目配置格式不正确"},
        {"capitals", config_text("VANTREL.MIXCONFIG"), "项目配置格式不正确"},
        {"trailing space in format", config_text("vantrel.mixconfig "), "项目配置格式不正确"},
        {"version 2",
         "{\"format\":\"vantrel.mixconfig\",\"format_version\":2,\"exported_at\":\"t\",\"snapshot\":" + snapshot + "}",
         "ok"},
        {"version 0",
         "{\"format\":\"vantrel.mixconfig\",\"format_version\":0,\"exported_at\":\"t\",\"snapshot\":" + snapshot + "}",
         "ok"},
        {"extra member", config_text("vantrel.mixconfig", ",\"extra\":[1,2]"), "ok"},
        {"trailing white space", config_text("vantrel.mixconfig") + " \t\r\n", "ok"},
        {"array form", "[\"vantrel.mixconfig\",1,\"t\"," + snapshot + "]", "ok"},
        {"missing exported_at", "{\"format\":\"vantrel.mixconfig\",\"format_version\":1,\"snapshot\":" + snapshot + "}",
         "json error: missing field `exported_at`…"},
        {"trailing characters", config_text("vantrel.mixconfig") + "x", "json error: trailing characters…"},
        {"empty file", "", "json error: …"},
        {"a zip archive", std::string("PK\x03\x04", 4) + "rest", "json error: …"},
    };
    for (const auto& c : cases) {
        test::write_text(in, c.text);
        std::string err = error_of([&] { read_project_config_file(in); });
        if (c.expected == "ok") {
            EXPECT_EQ(err, "<no error>") << c.what;
        } else if (c.expected.ends_with("…")) {
            // The ellipsis is three bytes in UTF-8, so its length is measured rather than taken as
            // one. "json error: …" becomes the prefix "json error: ", and whatever detail the
            // parser adds after it is left open.
            std::string prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
            EXPECT_EQ(err.rfind(prefix, 0), 0u) << c.what << ": " << err;
        } else {
            EXPECT_EQ(err, c.expected) << c.what;
        }
    }
    // A file that is not there reports the system's error, not a parse error.
    EXPECT_EQ(error_of([&] { read_project_config_file(tmp / "missing.mixconfig"); }),
              "io error: No such file or directory (os error 2)");
}

TEST(ConfigImport, TouchesNeitherDatabaseNorThePathsInside) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    fs::path fifo = d.tmp / "pipe";
    // A named pipe with no writer: a blocking open for reading would wait here without end, which
    // turns an unwanted open into a visible hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    s.project.name = "imported";
    records::Asset a = make_asset("a1");
    a.file_path = fifo.string();
    a.thumbnail_path = fifo.string();
    s.assets = {a};
    // The voiceover path lives in a shot group rather than in an asset, so it is pointed at the
    // pipe separately.
    s.shot_groups[0].voiceover_path = fifo.string();
    records::MixConfigExport doc{"vantrel.mixconfig", 1, "t", s};
    fs::path in = d.tmp / "in.mixconfig";
    test::write_text(in, records::write_mixconfig_json(doc));
    // The document carries the stored project's id with a different name. If reading it also saved
    // it, the project would be renamed and the second dump would differ.
    std::string before = d.dump();
    // Opening the pipe for reading would block here.
    EXPECT_EQ(read_project_config_file(in), s);
    EXPECT_EQ(d.dump(), before);
}

// Imports open only regular files, and a configuration only up to 256 MiB:
// a pipe, a device, a folder or a huge file gets its text at once, in little
// memory, with nothing written to the store or the projects folder.
TEST(ProjectImport, RefusesAnythingButAModestRegularFile) {
    StoreDb d;
    d.boot();
    fs::path fifo = d.tmp / "pipe.mixconfig";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path folder = d.tmp / "folder.mixconfig";
    fs::create_directory(folder);
    fs::path huge = d.tmp / "huge.mixconfig";
    test::write_text(huge, "");
    // One byte over the limit, 268435457 in total, so this is the smallest size that has to be
    // refused.
    fs::resize_file(huge, (uint64_t(256) << 20) + 1); // sparse: no disk used
    fs::path projects = d.tmp / "projects";
    fs::create_directory(projects);
    std::string before = d.dump();

    const std::string not_config = "项目配置必须是普通文件", not_package = "项目包必须是普通文件";
    struct {
        const char* what;
        fs::path path;
        // Chooses the importer: true unpacks the path as a package, false reads it as a
        // configuration.
        bool package;
        std::string expected;
    } cases[] = {
        {"pipe", fifo, false, not_config},     {"device", "/dev/zero", false, not_config},
        {"folder", folder, false, not_config}, {"over 256 MiB", huge, false, "项目配置文件超过 256 MiB，无法导入"},
        {"pipe", fifo, true, not_package},     {"device", "/dev/zero", true, not_package},
        {"folder", folder, true, not_package},
    };
    for (const auto& c : cases) {
        // The call gets 5 seconds and 64 MiB of extra memory. Loading the huge file before
        // checking its size would need four times that, and /dev/zero never reaches an end, so the
        // file's kind and size have to be checked before its content is read.
        test::BoundedOutcome out = test::bounded_call(
            [&] {
                return error_of([&] {
                    if (c.package) extract_project_package(projects, c.path);
                    else read_project_config_file(c.path);
                });
            },
            5.0, uint64_t(64) << 20);
        EXPECT_EQ(out.text, c.expected) << (c.package ? "package from " : "configuration from ") << c.what << ": "
                                        << out.seconds << " s, " << (out.rss_growth >> 20) << " MiB more";
    }
    EXPECT_EQ(d.dump(), before);
    EXPECT_TRUE(fs::is_empty(projects));
    // Refusing the huge file must not shorten or rewrite it.
    EXPECT_EQ(fs::file_size(huge), (uint64_t(256) << 20) + 1);
}

// ---------------------------------------------------------------------------
// Package

TEST(PackageNames, EntryNamesFromRecordNameIdAndFileExtension) {
    // An entry name is the cleaned record name, an underscore, up to eight characters of the id
    // and the extension of the file path. So "a:b" with id "short" gives a_b_short.mp4: the colon
    // is replaced and the short id is used whole. A name with nothing left after cleaning becomes
    // "asset" for a video and "music" for audio.
    struct {
        std::string name, id, path;
        bool music;
        std::string entry;
    } cases[] = {
        {"sunset beach.mp4", "3f2a9c1e-0000-4000-8000-000000000000", "/clips/sunset.MOV", false,
         "assets/videos/sunset beach.mp4_3f2a9c1e.MOV"},
        {"clip", "abcdef0123", "/clips/noext", false, "assets/videos/clip_abcdef01.mp4"},
        {"song", "abcdef0123", "/music/noext", true, "assets/audio/song_abcdef01.mp3"},
        {". . ", "abcdef0123", "/clips/a.mov", false, "assets/videos/asset_abcdef01.mov"},
        {"", "abcdef0123", "/m/a.ogg", true, "assets/audio/music_abcdef01.ogg"},
        {"a:b", "short", "/clips/.hidden", false, "assets/videos/a_b_short.mp4"},
        {"x", "abcdef0123", "/clips/ends.", false, "assets/videos/x_abcdef01."},
        {"x", "abcdef0123", "/clips/a.tar.gz", false, "assets/videos/x_abcdef01.gz"},
        {"x", "abcdef0123", "/clips/bad.\xff", false, "assets/videos/x_abcdef01.mp4"},
    };
    // The extension comes from the path, not the record name, and keeps its case. Only the last
    // one counts, so a.tar.gz gives .gz, and "ends." keeps its bare dot. With no extension, a
    // leading-dot name or bytes that are not valid UTF-8, the default is .mp4, or .mp3 for music.
    for (const auto& c : cases)
        EXPECT_EQ(package_media_entry_name(c.name, c.id, c.path, c.music), c.entry) << c.name << " " << c.path;
}

struct ZipEntry {
    std::string name;
    std::string content;
};

// Returns the entries in archive order, which the tests below rely on when they pick entries by
// index. Assertions that return early need a void function, so a failed open is recorded with
// EXPECT and yields an empty list.
std::vector<ZipEntry> read_zip(const fs::path& path) {
    std::vector<ZipEntry> out;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    EXPECT_NE(za, nullptr);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        // st.size is the uncompressed length, so one read into a buffer of that size takes in the
        // whole entry.
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        out.push_back({st.name, content});
    }
    zip_close(za);
    return out;
}

std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Members are initialised in the order they are declared, and s, media and temp are all built from
// d, so d has to stay first.
struct PackageCase : ::testing::Test {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    fs::path media = d.tmp / "media";
    fs::path temp = d.tmp / "temp"; // the app's temp folder
    void SetUp() override {
        test::write_text(media / "clip one.mov", "video-1");
        test::write_text(media / "noext", "video-2");
        test::write_text(media / "song.mp3", "audio-1");
        // The timestamps fall in the same order as the list below, so newest-first order and list
        // order agree on which video comes first in the archive.
        records::Asset a1 = make_asset("aaaaaaaa-1111", 5000, "2025-03-01T00:00:00Z");
        a1.name = "clip one.mov";
        a1.file_path = (media / "clip one.mov").string();
        // No file is written for this material. The export is expected to succeed without it,
        // giving it neither an archive entry nor a manifest row.
        records::Asset gone = make_asset("bbbbbbbb-2222", 5000, "2025-02-01T00:00:00Z");
        gone.file_path = (media / "missing.mp4").string();
        records::Asset a2 = make_asset("cccccccc-3333", 5000, "2025-01-01T00:00:00Z");
        // A name of only dots and spaces cleans away to nothing and the file has no extension, so
        // this material uses both fallbacks and becomes asset_cccccccc.mp4.
        a2.name = "..  ";
        a2.file_path = (media / "noext").string();
        // Deliberately not a real hash: the manifest must repeat what the record says, and a
        // freshly computed value would show up as a difference.
        a2.file_hash = "stored-hash-not-the-file";
        records::MusicAsset m = make_music("dddddddd-4444");
        m.name = "song";
        m.file_path = (media / "song.mp3").string();
        s.project.name = "我的项目";
        s.assets = {a1, gone, a2};
        s.music_assets = {m};
        // Keeps the snapshot that the store hands back, so the tests start from the saved form.
        s = d.save(s);
    }
};

TEST_F(PackageCase, EntriesInOrderWithManifestAndHistory) {
    fs::path out = d.tmp / "out/p.mixproject";
    // The flag asks for the history entry, which adds history/exported.txt at the very end.
    ExportedFileInfo info = write_project_package(d.handle(), s.project.id, out, true, temp);
    auto entries = read_zip(out);
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"project.mixconfig", "assets/videos/clip one.mov_aaaaaaaa.mov",
                                        "assets/videos/asset_cccccccc.mp4", "assets/audio/song_dddddddd.mp3",
                                        "manifest.json", "history/exported.txt"}));
    EXPECT_EQ(entries[1].content, "video-1");
    EXPECT_EQ(entries[3].content, "audio-1");
    EXPECT_EQ(entries[5].content, "Combination and render history are stored in project.mixconfig snapshot.");
    EXPECT_EQ(entries[5].content.size(), 72u);

    // The configuration inside the archive uses the same format as a standalone export, so the
    // same reader takes it.
    records::MixConfigExport doc = records::read_mixconfig_json(entries[0].content);
    EXPECT_EQ(doc.snapshot, d.load(s.project.id));

    const std::string& manifest = entries[4].content;
    std::string head = "{\n  \"format\": \"vantrel.mixproject\",\n  \"format_version\": 1,\n  \"exported_at\": \"";
    EXPECT_EQ(manifest.substr(0, head.size()), head);
    EXPECT_EQ(manifest.substr(manifest.size() - 2), "\n}");
    nlohmann::json m = nlohmann::json::parse(manifest);
    EXPECT_EQ(m["project_name"], "我的项目");
    EXPECT_EQ(m["config_file"], "project.mixconfig");
    ASSERT_EQ(m["asset_files"].size(), 2u);
    EXPECT_EQ(m["asset_files"][0]["relative_path"], "assets/videos/clip one.mov_aaaaaaaa.mov");
    EXPECT_EQ(m["asset_files"][0]["original_path"], (media / "clip one.mov").string());
    // The manifest keeps the record's own name even where the entry name had to fall back to
    // "asset".
    EXPECT_EQ(m["asset_files"][1]["name"], "..  ");
    EXPECT_EQ(m["asset_files"][1]["sha256"], "stored-hash-not-the-file");
    // Pins the nesting of a manifest row, four spaces for the object and six for its members, and
    // that the id comes before the name.
    EXPECT_NE(manifest.find("    {\n      \"id\": \"aaaaaaaa-1111\",\n      \"name\""), std::string::npos);

    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"p.mixproject"});
    // The working file must be gone from the temp folder after a successful export too.
    EXPECT_EQ(names_in(temp), std::vector<std::string>{});
    EXPECT_EQ(info.output_path, out.string());
    EXPECT_EQ(info.file_size, fs::file_size(out));
    EXPECT_EQ(info.sha256, sha256_file(out));
    // Mode 0644. A file made private to its owner and then moved into place would keep the
    // narrower mode, so the final permissions are checked explicitly.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Unpacked, its configuration imports as the project.
    fs::path folder = extract_project_package(d.tmp / "projects", out);
    EXPECT_EQ(read_project_config_file(folder / "project.mixconfig"), doc.snapshot);
    EXPECT_EQ(test::read_text(folder / "assets/videos/asset_cccccccc.mp4"), "video-2");
}

// Names of up to 255 bytes each, whose entries would be longer: the entries
// still name files this system can make, and the package imports whole.
TEST_F(PackageCase, LongNamesRoundTrip) {
    std::string wide;
    // 150 characters of three bytes are 450 bytes. The ending _aaaaaaaa.mov takes 13 of the 255
    // allowed, which leaves room for at most 80 whole characters.
    for (int i = 0; i < 150; ++i) wide += "长";
    s.assets[0].name = wide;
    // This name would fit by itself, but with the 13 bytes of _dddddddd.mp3 it reaches 263, so the
    // limit has to be applied to the finished entry name.
    s.music_assets[0].name = std::string(250, 'm');
    d.save(s);
    fs::path out = d.tmp / "long.mixproject";
    write_project_package(d.handle(), s.project.id, out, true, temp);
    auto entries = read_zip(out);
    ASSERT_EQ(entries.size(), 6u);
    const std::string video = entries[1].name, music = entries[3].name;
    for (const auto& e : entries)
        for (const auto& part : fs::path(e.name)) EXPECT_LE(part.native().size(), 255u) << e.name;
    EXPECT_TRUE(video.starts_with("assets/videos/长长长")) << video;
    // Shortening must take from the record name and spare the id and extension. A whole character
    // before the underscore shows that the cut did not split one.
    EXPECT_TRUE(video.ends_with("长_aaaaaaaa.mov")) << video;
    EXPECT_TRUE(music.starts_with("assets/audio/mmm")) << music;
    EXPECT_TRUE(music.ends_with("m_dddddddd.mp3")) << music;
    nlohmann::json m = nlohmann::json::parse(entries[4].content);
    // The manifest has to point at the shortened entry, or the file could not be found after
    // unpacking, while the name member keeps the full text.
    EXPECT_EQ(m["asset_files"][0]["relative_path"], video);
    EXPECT_EQ(m["asset_files"][0]["name"], wide);

    fs::path folder = extract_project_package(d.tmp / "projects", out);
    EXPECT_EQ(test::read_text(folder / video), "video-1");
    EXPECT_EQ(test::read_text(folder / music), "audio-1");
    EXPECT_EQ(read_project_config_file(folder / "project.mixconfig"), d.load(s.project.id));
}

TEST_F(PackageCase, WithoutHistoryOrMedia) {
    fs::path out = d.tmp / "p.mixproject";
    write_project_package(d.handle(), s.project.id, out, false, temp);
    // Without history the manifest is the last entry.
    EXPECT_EQ(names_of(read_zip(out)).back(), "manifest.json");

    s.assets.clear();
    s.music_assets.clear();
    d.save(s);
    write_project_package(d.handle(), s.project.id, out, false, temp);
    auto entries = read_zip(out);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"project.mixconfig", "manifest.json"}));
    // An empty list is written as [] on its own line and is the manifest's last member.
    EXPECT_NE(entries[1].content.find("\"asset_files\": []\n}"), std::string::npos) << entries[1].content;
}

TEST_F(PackageCase, RefusedTargetsAndFailuresLeaveNothingBehind) {
    // The target is itself one of the files to be packed, so writing there would destroy a source.
    // It must be refused with the file untouched.
    EXPECT_EQ(error_of([&] { write_project_package(d.handle(), s.project.id, media / "song.mp3", true, temp); }),
              "导出目标不能是项目包要收录的素材文件");
    EXPECT_EQ(test::read_text(media / "song.mp3"), "audio-1");
    // The same rule for a video, since the first target came from the music list.
    EXPECT_EQ(error_of([&] { write_project_package(d.handle(), s.project.id, media / "noext", true, temp); }),
              "导出目标不能是项目包要收录的素材文件");
    EXPECT_EQ(error_of([&] { write_project_package(d.handle(), s.project.id, d.path, true, temp); }),
              "导出目标不能是数据库文件");

    // Two materials whose entries get one name: the archive can't be made.
    s.assets[0].name = "same";
    // Entry names use eight characters of the id, so eeeeeeee-1 and eeeeeeee-2 look alike there.
    // With the same name and path, both materials become assets/videos/same_eeeeeeee.mov.
    s.assets[0].id = "eeeeeeee-1";
    s.assets[0].file_hash = "h1";
    records::Asset twin = s.assets[0];
    twin.id = "eeeeeeee-2";
    twin.file_hash = "h2";
    s.assets.push_back(twin);
    d.save(s);
    fs::path out = d.tmp / "target/p.mixproject";
    // Earlier content at the target has to survive a failed export, so the target may only be
    // replaced once the archive is complete.
    test::write_text(out, "previous");
    EXPECT_EQ(error_of([&] { write_project_package(d.handle(), s.project.id, out, true, temp); }),
              "zip error: File already exists");
    EXPECT_EQ(test::read_text(out), "previous");
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"p.mixproject"});
    EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// Incompressible bytes, so building the archive takes a while.
void write_noise(const fs::path& path, size_t bytes) {
    // Fills the buffer eight bytes at a time from a shift-and-xor generator. Its start must not be
    // zero, because zero would only produce zeros, and a fixed start gives the same bytes on every
    // run. A size that is not a multiple of eight leaves zeros at the end.
    std::string data(bytes, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }
    test::write_text(path, data);
}

// Adds up regular files at every depth. The folder has to exist, since the iterator throws
// otherwise.
uint64_t bytes_under(const fs::path& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// An export killed while it writes leaves nothing in the chosen folder; what
// it left in the app's temp folder goes at the next start.
TEST_F(PackageCase, AKilledExportLeavesNothingInTheChosenFolder) {
    // 24 MiB that hardly shrink leave a wide gap between the 1 MiB that triggers the kill and the
    // end of the export.
    write_noise(media / "clip one.mov", 24u << 20);
    fs::path chosen = d.tmp / "chosen";
    fs::create_directories(chosen);
    // Files the app keeps in a subfolder of temp, here a render in use, must outlive the sweep.
    fs::create_directories(temp / "renders");
    test::write_text(temp / "renders" / "in-use.mp4", "render");
    fs::path out = chosen / "p.mixproject";

    // The export runs in a child process, because SIGKILL gives it no chance to run destructors or
    // handlers that would tidy up.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // fixture's cleanup on folders it shares with the parent.
    if (pid == 0) {
        try {
            write_project_package(d.handle(), s.project.id, out, true, temp);
        } catch (...) {}
        ::_exit(0);
    }
    // Killed once the archive has started to be written, wherever that is.
    auto writing = [&] { return bytes_under(chosen) + bytes_under(temp) > (1u << 20); };
    // Only the six-byte render is there beforehand, so passing 1 MiB means the archive is being
    // written. A timeout is recorded without returning, so the child is still killed and
    // collected.
    EXPECT_TRUE(test::eventually(writing, std::chrono::seconds(10)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended through its own _exit would prove nothing about an interrupted export, so
    // the test stops here unless a signal ended it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended before it could be killed";

    EXPECT_EQ(names_in(chosen), std::vector<std::string>{}) << bytes_under(chosen) << " bytes left";
    // At least one removal means the unfinished archive was in the temp folder.
    EXPECT_GE(sweep_work_files(temp), 1u);
    EXPECT_EQ(names_in(temp), std::vector<std::string>{"renders"});
    EXPECT_EQ(test::read_text(temp / "renders" / "in-use.mp4"), "render");
}

} // namespace
} // namespace vantrel::exports
