/*
 * Describes an exported file by its path and prints that as compact JSON, tried on a real file, a
 * missing one and a path with a broken byte.
 */
#include <gtest/gtest.h>

#include "records/exported_file.h"
#include "support/temp_dir.h"

using namespace vantrel;
namespace fs = std::filesystem;

TEST(ExportedFileInfo, DescribesAFileOrNothing) {
    test::TempDir d;
    test::write_text(d / "out.json", "abc");
    ExportedFileInfo info = exported_file_info(d / "out.json");
    EXPECT_EQ(info.file_size, 3u);
    EXPECT_EQ(info.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        write_exported_file_info_compact(info),
        "{\"output_path\":\"" + (d / "out.json").string() +
            "\",\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\"file_size\":3}");

    // A missing file raises nothing: size 0 and an empty hash come back with the path still filled
    // in.
    ExportedFileInfo gone = exported_file_info(d / "gone.json");
    EXPECT_EQ(gone.file_size, 0u);
    EXPECT_EQ(gone.sha256, "");
    EXPECT_EQ(gone.output_path, (d / "gone.json").string());
    EXPECT_EQ(exported_file_info(fs::path("/tmp/\xff.bin")).output_path, "/tmp/\xEF\xBF\xBD.bin");
}
