/*
 * Checks the memory that saves repeated ffprobe and ffmpeg runs: first the bounded store by
 * itself, then the probing functions built on it. Fakes record their runs, so a kept answer shows
 * as a run count that stays put, and a fresh probe as one that grows. The steps of the second test
 * build on each other, since the counts and the clip's modification time carry over from step to
 * step.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "sidecar/kept_probes.h"
#include "sidecar/side_program_support.h"
#include "support/errors.h"

using namespace vantrel;
using namespace vantrel::sidecar;
namespace fs = std::filesystem;

namespace {

// The seconds are fixed, so two versions of a file differ only in their nanoseconds and a
// comparison by whole seconds would miss the change.
void set_mtime_ns(const fs::path& p, long ns) {
    const timespec t[2] = {{1700000000, ns}, {1700000000, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

std::string video_answer(const char* seconds) {
    return std::string(R"({"streams":[{"codec_type":"video","width":160,"height":90,"duration":")") + seconds +
           R"("}]})";
}

} // namespace

TEST(KeptAnswers, KeepsTheNewestAndRefreshesWhatIsFound) {
    KeptAnswers<int> kept(2);
    kept.keep("a", 1);
    kept.keep("b", 2);
    EXPECT_EQ(kept.find("a"), 1); // now the newest
    // The store holds two answers. Finding "a" left "b" as the oldest, so "b" makes room for "c".
    kept.keep("c", 3);
    EXPECT_EQ(kept.find("b"), std::nullopt);
    EXPECT_EQ(kept.find("a"), 1);
    // Keeping a known key replaces its value and pushes nothing out: "c" is still found below.
    kept.keep("a", 4);
    EXPECT_EQ(kept.find("a"), 4);
    EXPECT_EQ(kept.find("c"), 3);
    kept.clear();
    EXPECT_EQ(kept.find("a"), std::nullopt);
}

TEST(KeptProbes, OneRunPerFileVersionAndProgram) {
    // The kept answers outlive a single call, so the counts below hold only when starting from an
    // empty store.
    forget_kept_probes();
    test::TempDir d;
    test::IsolatedLookup env{(d / "empty").string()};
    test::FakeProgram ffprobe{d / "base", "ffprobe"};
    test::FakeProgram ffmpeg{d / "base", "ffmpeg"};
    ffprobe.answer("default", video_answer("2.000"));
    ffmpeg.answer("default", "out_time_us=2000000\nprogress=end\n");
    const fs::path clip = d / "a.mp4";
    test::write_text(clip, "x");
    set_mtime_ns(clip, 1);

    EXPECT_EQ(probe_video_kept(clip.string(), d / "base").duration_ms, 2000);
    EXPECT_EQ(probe_video_kept(clip.string(), d / "base").duration_ms, 2000);
    EXPECT_EQ(ffprobe.runs().size(), 1u);
    // The decoded length is kept apart from the probe: the same clip still needs one ffmpeg run of
    // its own.
    EXPECT_EQ(measure_decoded_audio_ms_kept(clip.string(), d / "base"), 2000);
    EXPECT_EQ(measure_decoded_audio_ms_kept(clip.string(), d / "base"), 2000);
    EXPECT_EQ(ffmpeg.runs().size(), 1u);

    // Rewritten (a nanosecond later is another version): probed afresh.
    ffprobe.answer("default", video_answer("3.000"));
    set_mtime_ns(clip, 2);
    EXPECT_EQ(probe_video_kept(clip.string(), d / "base").duration_ms, 3000);
    EXPECT_EQ(ffprobe.runs().size(), 2u);

    // Another ffprobe answers for itself.
    test::FakeProgram other{d / "other", "ffprobe"};
    other.answer("default", video_answer("4.000"));
    EXPECT_EQ(probe_video_kept(clip.string(), d / "other").duration_ms, 4000);
    EXPECT_EQ(other.runs().size(), 1u);

    // A failure is not kept: the next call asks again.
    set_mtime_ns(clip, 3);
    ffprobe.answer("default", "", "broken", 1);
    EXPECT_EQ(test::error_of([&] { probe_video_kept(clip.string(), d / "base"); }), "broken");
    ffprobe.answer("default", video_answer("5.000"));
    EXPECT_EQ(probe_video_kept(clip.string(), d / "base").duration_ms, 5000);
    // Two runs came before this step; the failed one and the repeat after it make four.
    EXPECT_EQ(ffprobe.runs().size(), 4u);

    // A file that can't be stat'ed has no version: probed every time.
    probe_video_kept((d / "gone.mp4").string(), d / "base");
    probe_video_kept((d / "gone.mp4").string(), d / "base");
    EXPECT_EQ(ffprobe.runs().size(), 6u);

    forget_kept_probes();
    // The clip still has its version 3, so only the forgetting explains the seventh run.
    EXPECT_EQ(probe_video_kept(clip.string(), d / "base").duration_ms, 5000);
    EXPECT_EQ(ffprobe.runs().size(), 7u);
}
