// The library's pieces on their own: the rows it writes and reads, the
// folder walk and the reply's JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

#include "database/db_test_support.h"
#include "features/library/library_test_support.h"
#include "features/project/project_service.h"
#include "features/project/store_rows.h"
#include "support/at_once.h"
#include "utils/hash.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace library;
using test::error_of;
using test::LibraryBed;

// Name and path follow from the id, and no file at that path is read or needed. The hash is stored
// as given, so two ids can claim the same content. Timestamps are fixed, which lets a test compare
// a stored row with a freshly built record for full equality.
records::Asset new_asset(const std::string& id, const std::string& hash) {
    records::Asset a;
    a.id = id;
    a.name = id + ".mp4";
    a.file_path = "/media/" + id + ".mp4";
    a.file_hash = hash;
    a.orientation = "unknown";
    a.created_at = "2025-02-03T04:05:06Z";
    a.updated_at = a.created_at;
    return a;
}

// ---- rows ----

TEST(LibraryRows, AssetRowAndItsProjectTag) {
    LibraryBed b;
    db::Connection c = db::open_database(b.handle().database);
    insert_asset_with_project_tag(c, b.project_id(), new_asset("a1", "h1"));
    // The tag takes the asset's own created_at, not the moment of the insert, so the fixed
    // timestamp belongs in the query.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags WHERE asset_id = 'a1' AND tag_type = 'project' AND "
                      "created_at = '2025-02-03T04:05:06Z'"),
              1);
    // Same content under a new id: the unique index refuses it, and no tag is written.
    EXPECT_EQ(error_of([&] { insert_asset_with_project_tag(c, b.project_id(), new_asset("a2", "h1")); }),
              "database error: UNIQUE constraint failed: assets.file_hash");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags WHERE asset_id = 'a2'"), 0);

    std::optional<records::Asset> found = find_asset_by_hash(b.handle(), "h1");
    ASSERT_TRUE(found);
    // The stored record had no tags of its own; the lookup fills them from asset_tags. The
    // expected value is therefore the same record plus the project's id.
    records::Asset want = new_asset("a1", "h1");
    want.tags.project = {b.project_id()};
    EXPECT_EQ(*found, want);
    EXPECT_FALSE(find_asset_by_hash(b.handle(), "h2"));
}

TEST(LibraryRows, HashLookupOnAnEmptyStoreCreatesTheDefaultProject) {
    test::MigratedDb m;
    ImportHandle h{m.handle(), m.tmp.path(), m.tmp / "thumbs"};
    {
        // The asset is written straight through the store, without a project tag, so no project
        // row exists before the lookup runs.
        db::Connection c = m.open();
        store::upsert_asset_with_tags(c, new_asset("a1", "h1"));
    }
    // Without this baseline the count of 1 below could come from the setup instead of the lookup.
    ASSERT_EQ(m.count("SELECT COUNT(*) FROM projects"), 0);
    ASSERT_TRUE(find_asset_by_hash(h, "h1"));
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM projects"), 1);
}

// The lookup reads the one row: a broken row of another material, which the
// whole project's load refuses, leaves the duplicate check working.
TEST(LibraryRows, HashLookupReadsOnlyItsOwnRow) {
    LibraryBed b;
    {
        db::Connection c = db::open_database(b.handle().database);
        insert_asset_with_project_tag(c, b.project_id(), new_asset("a1", "h1"));
        insert_asset_with_project_tag(c, b.project_id(), new_asset("broken", "h2"));
        // SQLite keeps text that does not look like a number as text even in a numeric column, so
        // the update succeeds and the fault shows only when the row is read.
        c.exec("UPDATE assets SET duration_ms = 'long' WHERE id = 'broken'");
    }
    // Proves the row really stops a full load; otherwise the successful lookup below would show
    // nothing.
    ASSERT_EQ(error_of([&] { store::reload_project_snapshot(b.handle().database, b.project_id()); }),
              "database error: Invalid column type Text at index: 4, name: duration_ms");
    std::optional<records::Asset> found;
    EXPECT_EQ(error_of([&] { found = find_asset_by_hash(b.handle(), "h1"); }), "<no error>");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "a1");
    EXPECT_EQ(found->tags.project, std::vector<std::string>{b.project_id()});
}

TEST(LibraryRows, LinksAndFirstEnabledPool) {
    LibraryBed b;
    db::Connection c = db::open_database(b.handle().database);
    insert_asset_with_project_tag(c, b.project_id(), new_asset("a1", "h1"));
    // SQLite enforces foreign keys only on connections that have them switched on, so this error
    // also shows that open_database hands out such a connection.
    EXPECT_EQ(error_of([&] { link_asset_to_shot_group(c, "no-such-group", "a1"); }),
              "database error: FOREIGN KEY constraint failed");
    EXPECT_FALSE(shot_group_exists(b.handle(), "no-such-group"));
    EXPECT_TRUE(shot_group_exists(b.handle(), b.group(1)));

    // sort_order 2 enabled, 0 disabled, 1 enabled: the one with 1.
    c.exec("UPDATE shot_groups SET enabled = 0");
    // Changes one group by its index in the bed. The numbered placeholders tie each bind to its
    // column, whatever order they appear in the SQL.
    auto set = [&](size_t i, int sort, bool enabled) {
        auto st = c.prepare("UPDATE shot_groups SET sort_order = ?2, enabled = ?3 WHERE id = ?1");
        st.bind(1, b.group(i)).bind(2, sort).bind(3, enabled);
        st.execute();
    };
    // With every group disabled the answer is empty; there is no fallback to a disabled group.
    EXPECT_EQ(first_enabled_shot_group(b.handle(), b.project_id()), std::nullopt);
    set(0, 2, true);
    set(1, 0, false);
    set(2, 1, true);
    EXPECT_EQ(first_enabled_shot_group(b.handle(), b.project_id()), b.group(2));
    // An enabled group exists at this point, but it belongs to another project, so the lookup must
    // filter by project id.
    EXPECT_EQ(first_enabled_shot_group(b.handle(), "other project"), std::nullopt);
}

TEST(LibraryRows, StoreNewAssetIsAllOrNothing) {
    LibraryBed b;
    // The link fails on its foreign key: neither the row nor the tag stays.
    EXPECT_EQ(error_of([&] { store_new_asset(b.handle(), b.project_id(), new_asset("a1", "h1"), "missing"); }),
              "database error: FOREIGN KEY constraint failed");
    // Both tables started empty, so a count of zero means the writes made before the failing link
    // were rolled back with it.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags"), 0);
    store_new_asset(b.handle(), b.project_id(), new_asset("a1", "h1"), b.group(0));
    store_new_asset(b.handle(), b.project_id(), new_asset("a2", "h2"), std::nullopt);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM assets"), 2);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM asset_tags"), 2);
    // Two assets and two tags but one link: nullopt as the group stores the material without
    // linking it anywhere.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM shot_group_assets"), 1);
}

// Saves, imports of a duplicate, new materials and bootstraps, many at once
// on one store: none fails, none says the database is locked.
TEST(LibraryRows, SavesAndImportsAtOnceAllSucceed) {
    LibraryBed b;
    std::string dup = (b.media / "dup.mp4").string();
    test::write_text(dup, "content the library holds");
    records::ProjectSnapshot s = b.project;
    // The held asset carries the real hash of dup's bytes, so each import of that path below has
    // to be recognised as a duplicate.
    s.assets = {new_asset("held", sha256_file(dup))};
    s.shot_asset_links = {records::new_shot_asset_link(b.group(0), "held")};
    s = store::save_project_snapshot(b.handle().database, s);

    // 24 threads of 8 rounds make 192 operations. Adding the client number shifts the starting
    // case: client 5 begins with case 1, then 2, 3, 0, and repeats. Each thread thus runs each
    // case twice, and in any given round six threads are on each case, so different kinds of write
    // overlap from the start.
    std::vector<std::string> failed = test::failures_of(test::in_threads_at_once(24, [&](int client) {
        for (int i = 0; i < 8; ++i) {
            switch ((client + i) % 4) {
            case 0: store::save_project_snapshot(b.handle().database, s); break;
            case 1: store::load_or_create_latest_project(b.handle().database); break;
            case 2: {
                AssetImportResult r = import_video_files(b.handle(), b.project_id(), {dup}, b.group(1), {});
                // An import returns a file's failure in its result, so it is turned into an
                // exception here to be counted like the failures of the other cases.
                if (!r.failed.empty()) throw AppError::message(r.failed[0].reason);
                // Exactly one path was passed and its content is held, so any other count means a
                // concurrent save or import made the held row invisible.
                if (r.duplicates.size() != 1) throw AppError::message("no duplicate");
                break;
            }
            default: {
                // Client and round make the id unique, for example new-7-0, and the hash is built
                // from it. The unique index on file_hash therefore cannot refuse these rows, and a
                // failure can only come from the concurrency.
                std::string id = "new-" + std::to_string(client) + "-" + std::to_string(i);
                store_new_asset(b.handle(), b.project_id(), new_asset(id, "hash-" + id), b.group(2));
            }
            }
        }
    }));
    // The streamed message is evaluated only when the expectation fails, so failed[0] is not
    // touched on an empty list.
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first: " << failed[0];
}

TEST(LibraryRows, MusicByHash) {
    LibraryBed b;
    records::MusicAsset m;
    m.id = "m1";
    m.name = "song.mp3";
    m.file_path = "/music/song.mp3";
    m.file_hash = "mh";
    m.duration_ms = 1234;
    // Differs from the default of true, so the comparison below notices if the column is not
    // written or read.
    m.enabled = false;
    m.created_at = m.updated_at = "2025-01-01T00:00:00Z";
    insert_music_asset(b.handle(), m);
    EXPECT_EQ(find_music_by_hash(b.handle(), "mh"), m);
    EXPECT_EQ(find_music_by_hash(b.handle(), "other"), std::nullopt);
    // Nothing in the table keeps a second row of the same content out; the lookup does.
    m.id = "m2";
    insert_music_asset(b.handle(), m);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM music_assets WHERE file_hash = 'mh'"), 2);
}

// ---- replies ----

TEST(LibraryResults, CompactJsonInDeclaredOrder) {
    // An empty result still writes all four arrays, so a reader need not handle absent keys.
    EXPECT_EQ(write_asset_import_result_compact({}), R"({"imported":[],"duplicates":[],"failed":[],"warnings":[]})");
    MusicImportResult m;
    records::MusicAsset t;
    t.id = "m";
    t.name = "n";
    t.file_path = "/p";
    t.file_hash = "h";
    t.duration_ms = 5;
    t.created_at = t.updated_at = "t";
    m.imported = {t};
    m.failed = {{"rel.mp3", "文件路径必须是绝对路径"}};
    EXPECT_EQ(write_music_import_result_compact(m),
              R"({"imported":[{"id":"m","name":"n","file_path":"/p","file_hash":"h","duration_ms":5,"enabled":true,)"
              R"("favorite":false,"usage_count":0,"created_at":"t","updated_at":"t"}],"duplicates":[],)"
              R"("failed":[{"path":"rel.mp3","reason":"文件路径必须是绝对路径"}],"warnings":[]})");
    AssetImportResult a;
    a.imported = {new_asset("a1", "h1")};
    a.warnings = {"缩略图生成失败：x"};
    json parsed = json::parse(write_asset_import_result_compact(a));
    // Reads the entry back with the records reader, so the whole asset is checked by round trip
    // instead of by text.
    EXPECT_EQ(records::read_asset_value(parsed["imported"][0]), a.imported[0]);
    EXPECT_TRUE(parsed["imported"][0]["thumbnail_path"].is_null());
    EXPECT_EQ(parsed["warnings"], json::array({"缩略图生成失败：x"}));
}

TEST(LibraryThumbnail, ArgumentsAndTarget) {
    EXPECT_EQ(thumbnail_target("/t", "3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b"),
              fs::path("/t/3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b.jpg"));
    EXPECT_EQ(thumbnail_target("/t", "../x"), fs::path("/t/_x.jpg")); // never outside the folder
    // The list holds arguments only, not the program name. Placing -ss before -i makes ffmpeg seek
    // in the input, and scale=320:-2 fixes the width while keeping the aspect ratio with an even
    // height: 1920x1080 becomes 320x180. The full path keeps a file name starting with a dash from
    // being read as an option.
    EXPECT_EQ(thumbnail_args("/in/-a.mp4", "/t/i.jpg", true),
              (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-ss", "00:00:00.100", "-i",
                                        "/in/-a.mp4", "-frames:v", "1", "-vf", "scale=320:-2", "/t/i.jpg"}));
}

// ---- the folder walk ----

std::vector<std::string> names_under(const fs::path& root, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    // Works on the path text alone and does not touch the disk: /r/x/y.webm under /r becomes
    // x/y.webm.
    for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(root).string());
    return out;
}

TEST(FolderWalk, DepthFirstInListingOrderWithoutLinks) {
    test::TempDir d;
    // The temporary folder's path may itself run through a link. It is resolved before "root" is
    // appended, because canonical fails on a path that does not exist yet.
    fs::path root = fs::canonical(d.path()) / "root";
    // Eight of the twelve count as videos, upper-case extensions included. The others are c.txt,
    // noext, clip.mp4.part, whose extension is .part, and .mp4, which std::filesystem treats as a
    // bare name without an extension.
    for (const char* f : {"a.mp4", "b.MOV", "c.txt", ".mp4", "clip.mp4.part", "noext", "x/y.webm", "x/z/w.mkv",
                          "x/z/deep.FLV", "other/v.wmv", "other/v.avi", "other/v.m4v"})
        test::write_text(root / f, "bytes");
    // Both links point at content already inside the tree, so following either would list a video
    // twice.
    fs::create_symlink(root / "a.mp4", root / "link.mp4");
    fs::create_symlink(root / "x", root / "linked-folder");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "folder.mp4"); // a folder is never a video

    // Expected: the root's own listing, each folder's content at its place.
    std::function<void(const fs::path&, std::vector<std::string>&)> expect = [&](const fs::path& dir,
                                                                                 std::vector<std::string>& out) {
        static const std::set<std::string> videos = {"a.mp4",    "b.MOV", "y.webm", "w.mkv",
                                                     "deep.FLV", "v.wmv", "v.avi",  "v.m4v"};
        // Listing order is unspecified, so the expectation lists the same unchanged folders
        // instead of assuming a sorted order.
        for (const auto& e : fs::directory_iterator(dir)) {
            // Must come before the folder check: is_directory follows links, and linked-folder
            // would otherwise be descended into.
            if (e.is_symlink()) continue;
            if (e.is_directory()) expect(e.path(), out);
            else if (videos.count(e.path().filename())) out.push_back(e.path().lexically_relative(root));
        }
    };
    std::vector<std::string> want;
    expect(root, want);
    // Guards the expectation itself, since two empty lists would also compare equal.
    ASSERT_EQ(want.size(), 8u);
    FolderListing all = collect_asset_folder_videos(root);
    EXPECT_EQ(names_under(root, all.files), want);
    EXPECT_TRUE(all.unreadable.empty());

    // A root that names a file is its own single entry; a missing one gives nothing.
    EXPECT_EQ(collect_asset_folder_videos(root / "b.MOV").files, std::vector<std::string>{(root / "b.MOV").string()});
    // Naming a file as the root does not bypass the extension check.
    EXPECT_TRUE(collect_asset_folder_videos(root / "c.txt").files.empty());
    EXPECT_TRUE(collect_asset_folder_videos(root / "missing").files.empty());
    EXPECT_EQ(has_video_extension(root / "a.mp4", false), std::nullopt);
}

// Reads as an unprivileged user while it lives (root reads every folder).
class AsNobody {
public:
    // The group is changed first, because once the effective user is no longer root the process
    // may not change its group. Only effective ids change, which is what allows the return to
    // root. For an ordinary user nothing is done, as permissions already apply to them.
    AsNobody() {
        if (::geteuid() != 0) return;
        EXPECT_EQ(::setegid(65534), 0);
        EXPECT_EQ(::seteuid(65534), 0);
        switched_ = true;
    }
    // Reverses the constructor's order: root's user id has to be back before the group can be
    // restored.
    ~AsNobody() {
        if (!switched_) return;
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }

private:
    bool switched_ = false;
};

TEST(FolderWalk, UnreadableSubFolderIsReportedAndTheRestWalked) {
    test::TempDir d;
    fs::path root = fs::canonical(d.path());
    // After the switch the process reaches the temporary folder as "others", so they need read and
    // search rights here, or the walk would already stop at the root.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    test::write_text(root / "a/locked/hidden.mp4", "x");
    test::write_text(root / "a/open/seen.mp4", "x");
    test::write_text(root / "b.mp4", "x");
    fs::permissions(root / "a/locked", fs::perms::none);
    FolderListing got;
    {
        AsNobody nobody;
        got = collect_asset_folder_videos(root);
    }
    // Rights are given back so that the tree can be listed and removed again when the test ends.
    fs::permissions(root / "a/locked", fs::perms::owner_all);
    std::vector<std::string> files = names_under(root, got.files);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a/open/seen.mp4", "b.mp4"}));
    ASSERT_EQ(got.unreadable.size(), 1u);
    // The entry names the folder that could not be opened; the file inside it stays unknown to the
    // walk.
    EXPECT_EQ(got.unreadable[0].path, (root / "a/locked").string());
    EXPECT_EQ(got.unreadable[0].reason, "io error: Permission denied (os error 13)");
}

// The open-files limit, lowered while it lives.
class OpenFilesLimit {
public:
    explicit OpenFilesLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges. Descriptors already open remain usable.
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// A tree deeper than the open-files limit is walked to its bottom; past the
// limit nothing can be opened, and that is reported, not skipped silently.
TEST(FolderWalk, TreeDeeperThanTheOpenFilesLimit) {
    test::TempDir d;
    fs::path root = fs::canonical(d.path());
    test::write_text(root / "top.mp4", "x");
    // With 1500 levels against a limit of 1024, a walk that kept one descriptor open per level
    // would run out before reaching deep.mp4.
    test::FolderChain chain(root, "d", 1500, "deep.mp4");

    FolderListing deep;
    {
        OpenFilesLimit limit(1024);
        deep = collect_asset_folder_videos(root);
    }
    EXPECT_EQ(deep.files.size(), 2u);
    // The bottom file must appear once under its full path; the other of the two files is top.mp4.
    EXPECT_EQ(std::count(deep.files.begin(), deep.files.end(), chain.bottom_file().string()), 1);
    EXPECT_TRUE(deep.unreadable.empty()) << deep.unreadable[0].reason;

    FolderListing none;
    {
        // Every descriptor this process may have is taken: not even the root opens.
        OpenFilesLimit limit(0);
        none = collect_asset_folder_videos(root);
    }
    // Checked after the limit is restored, so that reporting a failure can open files if it needs
    // to.
    EXPECT_TRUE(none.files.empty());
    ASSERT_EQ(none.unreadable.size(), 1u);
    EXPECT_EQ(none.unreadable[0].path, root.string());
    EXPECT_EQ(none.unreadable[0].reason, "io error: Too many open files (os error 24)");
}

} // namespace
} // namespace vantrel
