// What the app writes into a folder the user chose follows the user's umask,
// as any program's output there does; what it keeps in its data folder stays
// the user's alone whatever the umask.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "sidecar/side_program_support.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every entry under dir, by its path from dir, with its permission bits.
std::map<std::string, int> modes_under(const fs::path& dir) {
    std::map<std::string, int> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).string()] = test::mode_of(e.path());
    return out;
}

TEST(FileModes, OutputsInTheUsersFolderFollowTheUmaskAndTheDataFolderStaysPrivate) {
    test::ScopedUmask mask(022); // the started app inherits it
    test::TempDir d;
    const fs::path clip = test::make_video_clip(d / "clip.mp4", 1);
    test::ServedHome h;
    h.start();
    json project = h.page->call("bootstrap_project");
    ASSERT_TRUE(project.contains("ok")) << project.dump();
    const std::string pid = project["ok"]["project"]["id"];

    // A file the app writes itself, in folders it makes for it.
    const fs::path config = d / "out" / "configs" / "project.json";
    json r = h.page->call("export_project_config", {{"projectId", pid}, {"outputPath", config.string()}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    // Files ffmpeg writes, placed under their final names.
    const fs::path converted = d / "out" / "converted";
    json compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    json conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    r = h.page->call(
        "process_compress_convert_batch",
        {{"request",
          {"job", "convert", {clip.string()}, converted.string(), "_c", false, 1, compression, conversion}}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();

    const std::map<std::string, int> outputs = modes_under(d / "out");
    EXPECT_EQ(outputs.at("configs"), 0755);
    EXPECT_EQ(outputs.at("configs/project.json"), 0644);
    EXPECT_EQ(outputs.at("converted"), 0755);
    int media = 0;
    for (const auto& [name, mode] : outputs)
        if (name.starts_with("converted/")) {
            ++media;
            EXPECT_EQ(mode, 0644) << name;
        }
    EXPECT_EQ(media, 1) << "one converted file";

    const fs::path root = h.local() / "FendrimVantrel";
    EXPECT_EQ(test::mode_of(root), 0700);
    const std::map<std::string, int> kept = modes_under(root);
    for (const char* file : {"data/app.db", "data/app.lock"}) EXPECT_TRUE(kept.count(file)) << file;
    for (const auto& [name, mode] : kept) EXPECT_EQ(mode, fs::is_directory(root / name) ? 0700 : 0600) << name;
}

} // namespace
} // namespace vantrel
