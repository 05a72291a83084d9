#include <gtest/gtest.h>

#include <algorithm>

#include "features/system/commands.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

using namespace vantrel;
using test::error_of;
namespace fs = std::filesystem;

namespace {
// An opener that records its arguments, standing in for xdg-open.
struct FakeOpener {
    test::TempDir dir;
    test::ScopedEnv env{"VANTREL_OPENER", (dir / "opener").string()};
    FakeOpener() {
        test::write_text(dir / "opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (dir / "log").string() + "\"\n");
        fs::permissions(dir / "opener", fs::perms::owner_all);
    }
    // The log once it has `lines` lines (each run of the opener writes one,
    // on its own time), or as it stands when they never come.
    std::string log(size_t lines = 1) {
        (void)test::eventually([&] {
            std::string text = test::read_text(dir / "log");
            return size_t(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
        return test::read_text(dir / "log");
    }
};

} // namespace

TEST(OpenOutputFolder, Table) {
    FakeOpener opener;
    test::TempDir d;
    fs::create_directories(d / "out dir");
    const std::string base = d.path().string();
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {"", "输出文件路径为空"},
        {"   ", "输出文件路径必须是绝对路径"},
        {"rel/x.mp4", "输出文件路径必须是绝对路径"},
        {base + "/nowhere/x.mp4", "输出目录不存在：" + base + "/nowhere"},
        {base + "/nowhere/deeper/", "输出目录不存在：" + base + "/nowhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { open_output_folder(c.path); }), c.error) << c.path;
    // The text before a NUL is an existing folder; the path as sent is not.
    const std::string nul(1, '\0');
    EXPECT_EQ(error_of([&] { open_output_folder(base + "/out dir" + nul + "/x.mp4"); }).rfind("输出目录不存在：", 0),
              0u);

    // A deleted output opens its folder; a folder opens itself.
    open_output_folder(base + "/out dir/deleted.mp4");
    open_output_folder(base + "/out dir");
    open_output_folder(base + "/out dir/gone/");
    std::string log = opener.log(3);
    EXPECT_EQ(log, base + "/out dir\n" + base + "/out dir\n" + base + "/out dir\n");
}

TEST(OpenOutputFile, OnlyExistingNonExecutableFiles) {
    FakeOpener opener;
    test::TempDir d;
    test::write_text(d / "v.mp4", "x");
    test::write_text(d / "run.sh", "#!/bin/sh\n");
    fs::permissions(d / "run.sh", fs::perms::owner_all);
    fs::create_directory(d / "dir");
    for (std::string p : {std::string("rel.mp4"), (d / "dir").string(), (d / "gone.mp4").string(),
                          (d / "v.mp4").string() + std::string(1, '\0') + ".txt"})
        EXPECT_EQ(error_of([&] { open_output_file(nullptr, p); }), "输出文件不存在") << p;
    EXPECT_EQ(error_of([&] { open_output_file(nullptr, (d / "run.sh").string()); }).rfind("打开输出文件失败：", 0), 0u);
    open_output_file(nullptr, (d / "v.mp4").string());
    EXPECT_EQ(opener.log(), (d / "v.mp4").string() + "\n");
}

TEST(OpenLogDirectory, MissingFolderIsNotRecreated) {
    FakeOpener opener;
    test::TempDir root;
    AppState state = make_app_state(derive_app_paths(root.path(), false), std::nullopt);
    EXPECT_EQ(error_of([&] { open_log_directory(state); }), "日志目录不存在");
    EXPECT_FALSE(fs::exists(state.paths.logs_dir));
    fs::create_directories(state.paths.logs_dir);
    open_log_directory(state);
    EXPECT_EQ(opener.log(), state.paths.logs_dir.string() + "\n");
}
