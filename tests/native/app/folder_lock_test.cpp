// The data folder's lock is on the folder itself: whatever stands at the lock
// file's name, a folder held by another process is refused without a write,
// and a free one is taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/folder_lock.h"
#include "support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, TheFolderHeldElsewhereIsRefusedWhateverTheLockFileIsAndAFreeOneIsTaken) {
    const std::pair<const char*, std::function<void(const fs::path&)>> files[] = {
        {"missing", [](const fs::path&) {}},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"a link to nowhere", [](const fs::path& f) { fs::create_symlink("elsewhere", f); }},
    };
    for (const auto& [what, make] : files) {
        SCOPED_TRACE(std::string("the lock file is ") + what);
        test::TempDir d;
        const AppPaths paths = derive_app_paths(d / "root", false);
        fs::create_directories(paths.data_dir);
        make(data_folder_lock_file(paths));
        // flock locks belong to the open file: a second open stands in for another process.
        int other = ::open(paths.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        const auto before = fs::symlink_status(data_folder_lock_file(paths)).type();
        EXPECT_EQ(lock_data_folder(paths), FolderLock::HeldElsewhere);
        EXPECT_EQ(fs::symlink_status(data_folder_lock_file(paths)).type(), before) << "nothing was written";

        ::close(other); // that app has gone
        EXPECT_EQ(lock_data_folder(paths), FolderLock::Held);
        EXPECT_TRUE(holds_data_folder_lock(paths));
    }
}

} // namespace
} // namespace vantrel
