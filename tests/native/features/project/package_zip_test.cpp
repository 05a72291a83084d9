/*
 * Checks the zip layer under package export and import: how entry names are split and refused,
 * what ZipWriter puts in an archive, and what extract_project_package leaves on disk. Import tests
 * build an archive with make_zip, sometimes alter its bytes, run the import and compare the
 * resulting folder through tree. A failed import must give the expected text and leave no
 * extracted content, including from entries that came before the bad one. make_zip uses libzip
 * directly, so it can produce names and modes that the importer has to refuse.
 */
#include "features/project/package_zip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include "database/db_test_support.h"
#include "features/project/export_service.h"
#include "utils/app_error.h"

namespace vantrel::package {
namespace {

using test::error_of;
using test::TempDir;

// The defaults describe an ordinary compressed file, so a case spells out only what it changes. A
// mode with S_IFDIR or S_IFLNK makes the entry a folder or a link.
struct RawEntry {
    std::string name;
    std::string content;
    mode_t mode = S_IFREG | 0644;
    zip_int32_t method = ZIP_CM_DEFLATE;
};

// Archives with whatever names and modes a hostile package could carry.
void make_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    // ZIP_TRUNCATE drops whatever archive was at the path, so loops can rebuild the same input
    // file for every case.
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it no earlier than
        // zip_close, so the entries must stay alive until then.
        zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
        zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << e.name;
        zip_set_file_compression(za, zip_uint64_t(i), e.method, 0);
        // Unix archives keep the file mode in the upper 16 bits of the external attributes, hence
        // the shift.
        zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.mode) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

// Marks the entry's method, in both of its headers, as one no reader knows.
void set_unknown_method(const std::filesystem::path& path, const std::string& name) {
    std::string b = test::read_text(path);
    // Looks at every "PK" in the file and goes on only from the signatures of a local header or a
    // central directory header.
    for (size_t at = 0; (at = b.find("PK", at)) != std::string::npos; ++at) {
        bool local = b.compare(at, 4, "PK\x03\x04", 4) == 0;
        bool central = b.compare(at, 4, "PK\x01\x02", 4) == 0;
        // The entry name follows the fixed part of the header, 30 bytes in a local one and 46 in a
        // central one. Comparing it there leaves the other entries alone.
        if ((!local && !central) || b.compare(at + (local ? 30 : 46), name.size(), name) != 0) continue;
        // The method is a two-byte little-endian field at offset 8 or 10. It is overwritten in
        // place, so no length or offset elsewhere in the archive changes.
        size_t method = at + (local ? 8 : 10);
        b[method] = 97;
        b[method + 1] = 0;
    }
    test::write_text(path, b);
}

// Lists a folder's contents as relative paths, sorted because directory iteration has no fixed
// order. Expected lists must therefore be sorted too. It throws if the folder is missing.
std::vector<std::filesystem::path> tree(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SafeEntryParts, WindowsPathRules) {
    using Parts = std::vector<std::string>;
    // nullopt means the name is refused; otherwise the parts are what remains once separators, "."
    // and ".." are worked out. For a/b/../../../x the depth goes 1, 2, 1, 0 and then below the
    // start, so it is refused, while a/../b stays inside and gives b. A single letter before a
    // colon counts as a drive, but ab:c is an ordinary name.
    struct Case {
        std::string name;
        std::optional<Parts> parts;
    } cases[] = {
        {"../x", std::nullopt},
        {"/a", std::nullopt},
        {"\\a", std::nullopt},
        {"\\\\server\\share\\a", std::nullopt},
        {"C:/a", std::nullopt},
        {"c:a", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"a/b/../../../x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"./a", Parts{"a"}},
        {"a/../b", Parts{"b"}},
        {"a\\b.txt", Parts{"a", "b.txt"}},
        {"dir/", Parts{"dir"}},
        {"a/./b/../c", Parts{"a", "c"}},
        {"ab:c/d", Parts{"ab:c", "d"}},
        {"assets/videos/x.mp4", Parts{"assets", "videos", "x.mp4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_entry_parts(c.name), c.parts) << c.name;
}

TEST(ZipWriter, EntriesKeepOrderAndFixedOptions) {
    TempDir tmp;
    test::write_text(tmp / "media.bin", std::string(100000, 'm'));
    auto archive = tmp / "out.zip";
    {
        // A fixed time makes the stored timestamps predictable, and the block ends the writer's
        // life before the archive is opened for reading.
        ZipWriter w(archive, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
        w.add_bytes("first.txt", "one");
        w.add_file("assets/videos/media.bin", tmp / "media.bin");
        w.add_bytes("last.txt", "");
        // A duplicate name and a missing source both fail without spoiling the writer: finish
        // still succeeds and the archive holds just the three good entries.
        EXPECT_EQ(error_of([&] { w.add_bytes("first.txt", "again"); }), "zip error: File already exists");
        EXPECT_EQ(error_of([&] { w.add_file("gone", tmp / "gone.bin"); }),
                  "io error: No such file or directory (os error 2)");
        w.finish();
    }
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(zip_get_num_entries(za, 0), 3);
    const char* names[] = {"first.txt", "assets/videos/media.bin", "last.txt"};
    for (zip_uint64_t i = 0; i < 3; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        EXPECT_STREQ(st.name, names[i]);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << names[i];
        // 2023-11-14 22:13:20 UTC as DOS fields, the same on every entry.
        std::tm tm{};
        std::time_t t = st.mtime;
        // Zip stores wall-clock fields without a zone, and libzip reads them as local time.
        // Converting back with localtime_r recovers the stored fields in whatever zone the machine
        // uses, so hour 22 shows that UTC was written.
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year + 1900, 2023);
        EXPECT_EQ(tm.tm_hour, 22);
        EXPECT_EQ(tm.tm_min, 13);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(za, i, 0, &opsys, &attr);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
        EXPECT_EQ(attr >> 16, zip_uint32_t(S_IFREG | 0644));
    }
    zip_stat_t media;
    zip_stat_index(za, 1, 0, &media);
    EXPECT_EQ(media.size, 100000u);
    // 100000 equal bytes shrink to a small fraction when deflated, so this would fail if the file
    // had merely been stored.
    EXPECT_LT(media.comp_size, 1000u);
    zip_close(za);
}

// Neither the projects folder nor the input exists at first. Each test writes the input, and the
// importer has to make the projects folder itself.
struct ImportCase : ::testing::Test {
    TempDir tmp;
    std::filesystem::path projects = tmp / "projects";
    std::filesystem::path input = tmp / "in.mixproject";
};

TEST_F(ImportCase, ExtractsIntoAFreshFolderWithBackslashesAsSeparators) {
    // Covers an explicit empty folder, backslashes as separators, a leading "./" and a name that
    // steps out of x again. For the last, only up.txt may appear, with no folder x.
    make_zip(input, {{"project.mixconfig", "{}"},
                     {"empty/", "", S_IFDIR | 0755},
                     {"assets\\videos\\a.mp4", "AAA", S_IFREG | 0644, ZIP_CM_STORE},
                     {"./dot.txt", "d"},
                     {"x/../up.txt", "u"}});
    auto folder = exports::extract_project_package(projects, input);
    EXPECT_EQ(folder.parent_path(), projects);
    std::string name = folder.filename().string();
    // "imported_" is 9 characters and is followed by 32 lowercase hexadecimal digits, which is why
    // the search below starts at position 9.
    ASSERT_EQ(name.size(), 9u + 32u);
    EXPECT_EQ(name.rfind("imported_", 0), 0u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 9), std::string::npos);
    EXPECT_EQ(tree(folder), (std::vector<std::filesystem::path>{"assets", "assets/videos", "assets/videos/a.mp4",
                                                                "dot.txt", "empty", "project.mixconfig", "up.txt"}));
    EXPECT_EQ(test::read_text(folder / "assets/videos/a.mp4"), "AAA");

    // Importing the same archive again must not reuse or overwrite the first folder.
    auto second = exports::extract_project_package(projects, input);
    EXPECT_NE(second, folder);
}

TEST_F(ImportCase, UnsafeNamesStopTheImportAndNothingLeavesTheFolder) {
    for (std::string bad : {"../x", "/a", "\\a", "C:/a", "a\\..\\..\\x"}) {
        std::filesystem::remove_all(projects);
        // Seen from an import folder, ../x would land in projects and one step further up in tmp,
        // so both places are checked below and cleared between rounds.
        std::filesystem::remove_all(tmp / "x");
        make_zip(input, {{"before.txt", "b"}, {bad, "evil"}, {"after.txt", "a"}});
        EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, input); }), "项目包包含不安全路径") << bad;
        EXPECT_TRUE(tree(projects).empty()) << bad;
        EXPECT_FALSE(std::filesystem::exists(tmp / "x")) << bad;
        EXPECT_FALSE(std::filesystem::exists(projects / "x")) << bad;
    }
}

TEST_F(ImportCase, SymlinkEntriesAreRefused) {
    // The name itself is harmless, so it is the link type in the mode that must cause the refusal.
    make_zip(input, {{"link", "/etc/passwd", S_IFLNK | 0777}});
    EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, input); }), "项目包包含不安全路径");
    EXPECT_TRUE(tree(projects).empty());
}

TEST_F(ImportCase, AnEntryThatCannotBeOpenedFailsWithTheReadersTextBeforeAnythingOfItIsMade) {
    // One name is also unsafe and one denotes a folder, yet the reader's text is expected for
    // both. Opening the entry therefore has to come before judging its name or creating a folder
    // for it.
    for (std::string name : {"sub/odd.bin", "../odd.bin", "odd/"}) {
        std::filesystem::remove_all(projects);
        make_zip(input, {{"before.txt", "b"}, {name, "x", S_IFREG | 0644, ZIP_CM_STORE}});
        set_unknown_method(input, name);
        EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, input); }),
                  "Compression method not supported")
            << name;
        // before.txt could already have been unpacked by then, so an empty tree means it was taken
        // away again.
        EXPECT_TRUE(tree(projects).empty()) << name;
    }
}

TEST_F(ImportCase, NotAnArchiveLeavesNoFolder) {
    test::write_text(input, "plain text, no archive");
    EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, input); }), "Not a zip archive");
    // The archive must be opened before any folder is made, so here not even the projects folder
    // appears.
    EXPECT_FALSE(std::filesystem::exists(projects));
    EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, tmp / "missing.zip"); }),
              "io error: No such file or directory (os error 2)");
}

TEST_F(ImportCase, DamagedContentFailsItsChecksum) {
    // The second entry is stored uncompressed so that its text can be found and changed in the raw
    // bytes of the archive.
    make_zip(input, {{"ok.txt", "fine"}, {"bad.txt", "hello hello hello", S_IFREG | 0644, ZIP_CM_STORE}});
    std::string bytes = test::read_text(input);
    auto at = bytes.find("hello hello hello");
    ASSERT_NE(at, std::string::npos);
    // Replacing one byte keeps all lengths valid, so only the recorded checksum disagrees with the
    // content.
    bytes[at] = 'j';
    test::write_text(input, bytes);
    std::string err = error_of([&] { exports::extract_project_package(projects, input); });
    EXPECT_EQ(err.rfind("io error: ", 0), 0u) << err;
    EXPECT_TRUE(tree(projects).empty());
}

// A package made elsewhere may hold names longer than a file name here: each
// part is cut to 255 bytes at a character boundary, keeping its extension. A
// cut that leaves no name refuses the package. Every failed import takes away
// the folder it made.
TEST_F(ImportCase, LongNamePartsAreFittedAndAFailureLeavesNothing) {
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "长";
    make_zip(input, {{"assets/videos/" + std::string(300, 'a') + ".mov", "L"},
                     {wide + "/" + wide + ".mp4", "W"},
                     {"short.txt", "s"}});
    auto folder = exports::extract_project_package(projects, input);
    // 255 bytes less the 4 of ".mp4" leave 251, and 83 characters of three bytes make 249, since
    // an 84th would need 252. The folder name has no extension and fits 85 characters in exactly
    // 255 bytes, and the plain 'a' name keeps 251 bytes before ".mov".
    const std::string cut = wide.substr(0, 249); // 83 characters and ".mp4"
    EXPECT_EQ(tree(folder), (std::vector<std::filesystem::path>{
                                "assets", "assets/videos", "assets/videos/" + std::string(251, 'a') + ".mov",
                                "short.txt", wide.substr(0, 255), wide.substr(0, 255) + "/" + cut + ".mp4"}));
    EXPECT_EQ(test::read_text(folder / "assets/videos" / (std::string(251, 'a') + ".mov")), "L");
    EXPECT_EQ(test::read_text(folder / wide.substr(0, 255) / (cut + ".mp4")), "W");

    std::filesystem::remove_all(projects);
    // In both cases a valid entry comes first, in the second one with a name that itself needs
    // shortening, so cleanup has to cover files written before the failure.
    struct {
        const char* what;
        std::vector<RawEntry> entries;
        std::string error;
    } failures[] = {
        {"a part cut to nothing",
         {{"before.txt", "b"}, {"a/" + std::string(300, ' ') + ".", "x"}},
         "项目包包含不安全路径"},
        {"an unsafe name",
         {{"before/long" + std::string(300, 'b') + ".txt", "b"}, {"../x", "evil"}},
         "项目包包含不安全路径"},
    };
    for (const auto& f : failures) {
        make_zip(input, f.entries);
        EXPECT_EQ(error_of([&] { exports::extract_project_package(projects, input); }), f.error) << f.what;
        EXPECT_TRUE(tree(projects).empty()) << f.what;
    }
}

} // namespace
} // namespace vantrel::package
