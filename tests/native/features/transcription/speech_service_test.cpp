#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "app/folder_lock.h"
#include "features/transcription/speech_service.h"
#include "support/temp_dir.h"

using namespace vantrel;
namespace fs = std::filesystem;

// What an earlier run left goes at start-up, unless another instance on the
// same data folder is running jobs in those folders right now.
TEST(TranscriptionLeftovers, GoAtStartUnlessAnotherInstanceHoldsTheDataFolder) {
    test::TempDir d;
    test::ScopedEnv runtime("BELQUOR_ASR_RUNTIME_DIR", std::nullopt);
    AppPaths paths = derive_app_paths(d / "root", false);
    create_app_folders(paths);
    const fs::path left[] = {paths.temp_dir / "link-extract/job-1-abcd1234/audio.m4a",
                             paths.temp_dir / "copy-extract/job-2-abcd1234/copy-audio.wav",
                             paths.temp_dir / "asr-runtime/jobs/0123/transcript.txt"};
    for (auto& p : left) test::write_text(p, "x");
    test::write_text(paths.temp_dir / "other/keep", "x");

    // flock locks belong to the open file: a second open stands in for another process.
    int other = ::open(data_folder_lock_file(paths).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    speech::remove_transcription_leftovers(paths);
    for (auto& p : left) EXPECT_TRUE(fs::exists(p)) << p;

    ::close(other);
    speech::remove_transcription_leftovers(paths);
    for (auto& p : left) EXPECT_FALSE(fs::exists(p.parent_path())) << p;
    EXPECT_TRUE(fs::exists(paths.temp_dir / "asr-runtime")) << "the runtime folder itself stays";
    EXPECT_TRUE(fs::exists(paths.temp_dir / "other/keep"));
}
