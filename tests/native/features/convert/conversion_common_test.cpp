/*
 * Runs the GIF, GIF preview, compress and audio entry points on one real clip while ffmpeg cannot
 * be found, and compares the error text of each. The requests are otherwise valid and ffprobe is
 * pinned to the system copy, so what fails is the search for ffmpeg and not an earlier check.
 */
#include <gtest/gtest.h>

#include "features/convert/compress_convert_service.h"
#include "features/convert/conversion_test_support.h"
#include "features/convert/gif_service.h"
#include "features/convert/video_to_audio_service.h"

using namespace vantrel;
using vantrel::test::error_of;
namespace fs = std::filesystem;

// Each tool says in its own words that it finds no ffmpeg, once the request
// itself is fine.
TEST(ConversionTools, WithoutFfmpegEachToolSaysSoInItsOwnWords) {
    test::TempDir d;
    fs::path clip = test::make_video_clip(d / "in" / "clip.mp4", 1);
    test::IsolatedLookup lookup((d / "empty").string());
    test::ScopedEnv ffprobe("VANTREL_FFPROBE", test::system_program("ffprobe").string());
    const fs::path root = d / "root";
    const std::string out = (d / "out").string();

    // The 0 to 500 ms range lies inside the 1 s clip, and 10 fps and 320 pixels are within the GIF
    // limits.
    GifConvertRequest gif{"job", clip.string(), out, "clip", 0, 500, 10, 320};
    CompressConvertBatchRequest batch;
    batch.job_id = "job";
    batch.mode = "compress";
    batch.input_paths = {clip.string()};
    batch.output_dir = out;
    batch.concurrency = 1;
    batch.compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    VideoToAudioBatchRequest audio{"job", {clip.string()}, out};
    JobRegistry jobs;

    struct Case {
        const char* tool;
        std::function<void()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"gif", [&] { convert_video_to_gif(gif, root, nullptr); }, "未找到内置 FFmpeg sidecar"},
        {"gif preview", [&] { probe_gif_video(clip.string(), root, d / "cache"); }, "未找到内置 FFmpeg sidecar"},
        {"compress", [&] { process_compress_convert_batch(batch, root, nullptr); },
         "未找到内置 FFmpeg sidecar，请使用完整安装包或便携版"},
        {"video to audio", [&] { process_video_to_audio_batch(audio, root, jobs, nullptr); },
         "Bundled FFmpeg is missing"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.run), c.expected) << c.tool;
    // The audio batch is the one case that gets the registry. Its id must not stay registered
    // after the throw.
    EXPECT_FALSE(jobs.contains("job"));
}
