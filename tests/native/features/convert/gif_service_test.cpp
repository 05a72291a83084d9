/*
 * Tests video to GIF conversion from the request rules down to files on disk. The first tests call
 * the pure steps (validation, naming, ffmpeg arguments) directly; the later ones run whole jobs
 * through GifJob, which pairs a generated clip with a recording sink, so that files and progress
 * events can both be checked. Where a failure or an exact progress report is needed,
 * VANTREL_FFMPEG points at a script instead of the real program. The last tests cover the preview:
 * how it is made and reused, and which paths may be read back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "features/convert/conversion_test_support.h"
#include "features/convert/gif_service.h"
#include "utils/file_helpers.h"

using namespace vantrel;
using vantrel::test::error_of;
namespace fs = std::filesystem;

namespace {

// Baseline that passes validation against the 10 s default of validation_of, so a case that
// changes one field is judged on that field alone.
GifConvertRequest valid_request() {
    GifConvertRequest r;
    r.job_id = "job-1";
    r.input_path = "/v/clip.mp4";
    r.output_dir = "/out";
    r.output_file_name = "clip";
    r.start_time_ms = 0;
    r.end_time_ms = 5000;
    r.fps = 10;
    r.output_width = 480;
    return r;
}

// An empty result from the validator means accepted. It is turned into "ok" here so that one table
// can hold both passing and failing cases.
std::string validation_of(const std::function<void(GifConvertRequest&)>& change, int64_t duration = 10000) {
    GifConvertRequest r = valid_request();
    change(r);
    return validate_gif_request(r, duration).value_or("ok");
}

} // namespace

TEST(GifValidation, BoundsOfEveryRule) {
    struct Case {
        const char* what;
        std::function<void(GifConvertRequest&)> change;
        std::string expected;
    };
    const std::string fps = "GIF 帧率必须在 5 到 30 fps 之间", width = "GIF 输出宽度必须在 120 到 1920 像素之间";
    // Each numeric limit is tested on its last good value and the next one past it. The end time
    // has 500 ms of slack over the 10000 ms video: 10500 passes and 10501 does not.
    const std::vector<Case> cases = {
        {"fps 5", [](auto& r) { r.fps = 5; }, "ok"},
        {"fps 30", [](auto& r) { r.fps = 30; }, "ok"},
        {"fps 4", [](auto& r) { r.fps = 4; }, fps},
        {"fps 31", [](auto& r) { r.fps = 31; }, fps},
        {"width 120", [](auto& r) { r.output_width = 120; }, "ok"},
        {"width 1920", [](auto& r) { r.output_width = 1920; }, "ok"},
        {"width 119", [](auto& r) { r.output_width = 119; }, width},
        {"width 1921", [](auto& r) { r.output_width = 1921; }, width},
        {"blank job", [](auto& r) { r.job_id = " \u3000"; }, "转换任务 ID 不能为空"},
        {"negative start", [](auto& r) { r.start_time_ms = -1; }, "开始时间不能小于 0"},
        {"end at start", [](auto& r) { r.end_time_ms = 0; }, "结束时间必须大于开始时间"},
        {"end 10500", [](auto& r) { r.end_time_ms = 10500; }, "ok"},
        {"end 10501", [](auto& r) { r.end_time_ms = 10501; }, "结束时间不能超过视频总时长"},
        {"blank name", [](auto& r) { r.output_file_name = "  "; }, "输出文件名不能为空"},
        {"first failure wins",
         [](auto& r) {
             // Three rules are broken at once and the job id is the one reported, so reordering
             // the checks changes what the user sees.
             r.job_id = "";
             r.fps = 0;
             r.output_file_name = "";
         },
         "转换任务 ID 不能为空"},
    };
    for (const Case& c : cases) EXPECT_EQ(validation_of(c.change), c.expected) << c.what;

    // The clip limit on a long video: exactly 60 s passes, one ms more does not.
    EXPECT_EQ(validation_of(
                  [](auto& r) {
                      r.start_time_ms = 1000;
                      r.end_time_ms = 61000;
                  },
                  120000),
              "ok");
    // The start is not 0, which shows that the limit applies to end minus start: 61001 - 1000 =
    // 60001 ms. The 120 s duration keeps the end of the video from being the reason for refusal.
    EXPECT_EQ(validation_of(
                  [](auto& r) {
                      r.start_time_ms = 1000;
                      r.end_time_ms = 61001;
                  },
                  120000),
              "GIF 截取时长建议不超过 60 秒，请缩短起止时间");
}

TEST(GifOutputPath, NamesAndNumbering) {
    test::TempDir d;
    // Surrounding spaces go, and a typed .gif or .GIF is replaced by the real extension. The
    // mixed-case .Gif is not recognised and stays as part of the name. A name of dots alone falls
    // back to a fixed one.
    EXPECT_EQ(gif_output_path(d.path(), "clip.GIF"), d / "clip.gif");
    EXPECT_EQ(gif_output_path(d.path(), " clip.gif "), d / "clip.gif");
    EXPECT_EQ(gif_output_path(d.path(), "clip.Gif"), d / "clip.Gif.gif");
    EXPECT_EQ(gif_output_path(d.path(), "..."), d / "output_gif.gif");

    test::write_text(d / "clip.gif", "x");
    EXPECT_EQ(gif_output_path(d.path(), "clip"), d / "clip_001.gif");
    // Takes every three-digit number, so that the next free one needs a fourth digit. The padding
    // to three digits is a minimum and must not cut 1000 short.
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "clip_%03d.gif", n);
        test::write_text(d / name, "x");
    }
    EXPECT_EQ(gif_output_path(d.path(), "clip"), d / "clip_1000.gif");
    // A folder counts as taken too.
    fs::create_directory(d / "clip_1000.gif");
    EXPECT_EQ(gif_output_path(d.path(), "clip"), d / "clip_1001.gif");
}

TEST(GifArgs, SeekBeforeInputAndOneGraph) {
    GifConvertRequest r = valid_request();
    r.start_time_ms = 0;
    r.end_time_ms = 100;
    r.fps = 12;
    r.output_width = 320;
    // -ss and -t stand before -i and so act on the input; -t is a length, here 100 - 0 ms, not an
    // end position. The frames are split because palettegen uses up one copy to build the palette
    // while paletteuse needs the frames again to apply it. A height of -1 keeps the aspect ratio,
    // -loop 0 repeats without end, and -progress pipe:1 sends the progress report to stdout. The
    // order of the list matters, as it is compared whole.
    std::vector<std::string> want = {
        "-y",
        "-hide_banner",
        "-loglevel",
        "error",
        "-nostats",
        "-ss",
        "0.000",
        "-t",
        "0.100",
        "-i",
        "/in.mp4",
        "-filter_complex",
        "[0:v]fps=12,scale=320:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer:"
        "bayer_scale=5[gif]",
        "-map",
        "[gif]",
        "-loop",
        "0",
        "-progress",
        "pipe:1",
        "/out/.t.tmp.gif"};
    EXPECT_EQ(gif_ffmpeg_args(r, "/in.mp4", "/out/.t.tmp.gif"), want);
    // Milliseconds become seconds with three decimals, and a negative time is held at zero.
    EXPECT_EQ(format_seconds_arg(1500), "1.500");
    EXPECT_EQ(format_seconds_arg(-5), "0.000");
    EXPECT_EQ(format_seconds_arg(60000), "60.000");
}

namespace {

// A 4 s, 640x360 source whose seconds 1 to 3 are converted at 10 fps and 320 pixels wide. The
// output folder is named but not created, so run() has to make it. The temporary folder is the
// first member and is therefore destroyed last.
struct GifJob {
    test::TempDir d;
    fs::path clip;
    test::RecordingSink sink;
    GifConvertRequest request;
    GifJob() {
        clip = test::make_clip(d / "in" / "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=4", "-c:v",
                                                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        request = valid_request();
        request.input_path = clip.string();
        request.output_dir = (d / "out" / "gifs").string();
        request.output_file_name = "clip";
        request.start_time_ms = 1000;
        request.end_time_ms = 3000;
        request.fps = 10;
        request.output_width = 320;
    }
    records::OutputFileResult run() { return convert_video_to_gif(request, d / "root", &sink); }
};

// Looks for the GIF application extension that carries the loop count. After the 11 characters of
// the identifier come a block length of 3, a block id of 1 and a 16-bit count, where 0 means
// repeat forever. The explicit length of 4 is needed because the compared bytes include zeros, at
// which a plain C string would end.
bool loops_forever(const fs::path& gif) {
    std::string bytes = test::read_text(gif);
    size_t at = bytes.find("NETSCAPE2.0");
    return at != std::string::npos && bytes.compare(at + 11, 4, std::string("\x03\x01\x00\x00", 4)) == 0;
}

} // namespace

TEST(GifConvert, ClipBecomesLoopingGifAndSecondRunTakesNextName) {
    GifJob job;
    // Unset, so that a value left in the caller's environment does not choose the program.
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", std::nullopt);
    records::OutputFileResult r = job.run();
    fs::path gif = job.d / "out" / "gifs" / "clip.gif";
    EXPECT_EQ(r.output_path, gif.string());
    // The numbers follow from the request: 3000 - 1000 = 2000 ms, a height of 320 * 360 / 640 =
    // 180, and 2 s at 10 fps = 20 frames. Frames are counted by decoding them.
    EXPECT_EQ(r.duration_ms, 2000);
    EXPECT_EQ(r.file_size, int64_t(fs::file_size(gif)));
    EXPECT_EQ(test::probe_entry(gif, "width"), "320");
    EXPECT_EQ(test::probe_entry(gif, "height"), "180");
    EXPECT_EQ(test::probe_entry(gif, "nb_read_frames", true), "20");
    EXPECT_TRUE(loops_forever(gif));
    EXPECT_EQ(write_output_file_result(r), "{\"output_path\":\"" + gif.string() +
                                               "\",\"duration_ms\":2000,\"file_size\":" + std::to_string(r.file_size) +
                                               "}");

    auto events = job.sink.payloads(kGifProgressEvent);
    // The start, the writing step and the end are certain; how many reports come between them
    // depends on how fast ffmpeg runs, so no exact count is expected.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(),
              nlohmann::json::parse(R"({"job_id":"job-1","progress":1.0,"out_time_ms":0,"message":"开始转换 GIF"})"));
    EXPECT_EQ(events.back(), nlohmann::json::parse(
                                 R"({"job_id":"job-1","progress":100.0,"out_time_ms":2000,"message":"GIF 转换完成"})"));
    EXPECT_EQ(events[events.size() - 2]["message"], "正在写入 GIF 文件");
    // Skips the first and last events. Everything between must stay at 99 or less, so 100 is seen
    // when the GIF is in place and not before.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i]["progress"].get<double>(), 1);
        EXPECT_LE(events[i]["progress"].get<double>(), 99);
    }

    // No temporary file is left, and a second run never touches the first GIF.
    EXPECT_EQ(job.run().output_path, (job.d / "out" / "gifs" / "clip_001.gif").string());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(job.d / "out" / "gifs")) {
        // A leading dot marks the temporary file, so a name that starts with one means a leftover.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST(GifConvert, ALongChineseNameFitsAndLeavesNoTemporaryFile) {
    GifJob job;
    std::string name;
    // Each of these characters takes 3 bytes in UTF-8, so the name is 540 bytes long and has to be
    // cut to fit the 255 bytes checked below.
    for (int i = 0; i < 180; ++i) name += "动";
    job.request.output_file_name = name;
    job.request.end_time_ms = 1500;
    // The second run finds the first name taken. The cut must then leave room for the longer
    // "_001.gif" as well, and not just for the extension.
    for (const char* end : {".gif", "_001.gif"}) {
        fs::path gif = job.run().output_path;
        EXPECT_LE(gif.filename().native().size(), 255u);
        EXPECT_TRUE(gif.filename().native().starts_with("动动动"));
        EXPECT_TRUE(gif.filename().native().ends_with(end)) << gif;
        EXPECT_GT(fs::file_size(gif), 0u);
    }
    for (const auto& e : fs::directory_iterator(job.d / "out" / "gifs"))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(GifConvert, FileMadeAtTheFinalNameDuringTheRunSurvives) {
    GifJob job;
    fs::path final_path = job.d / "out" / "gifs" / "clip.gif";
    fs::create_directories(job.d / "bin");
    // The script puts a file at the final name once the job is already under way, then runs the
    // real ffmpeg. Its redirection needs the folder to exist, so the job must create that before
    // starting ffmpeg.
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG",
                           test::wrapped_ffmpeg(job.d / "bin", "echo theirs > '" + final_path.string() + "'").string());
    // The free name seen at the start is no longer free at the end. The finished GIF has to move
    // on to the next number instead of replacing the other file.
    records::OutputFileResult r = job.run();
    EXPECT_EQ(test::read_text(final_path), "theirs\n");
    EXPECT_EQ(r.output_path, (job.d / "out" / "gifs" / "clip_001.gif").string());
    EXPECT_TRUE(loops_forever(r.output_path));
}

TEST(GifConvert, AFinalMoveThatFailsLeavesNoTemporaryFile) {
    GifJob job;
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", std::nullopt);
    job.request.output_file_name.clear();
    for (int i = 0; i < 180; ++i) job.request.output_file_name += "长";
    try {
        job.run();
    } catch (const AppError& e) {
        // A name the folder cannot hold is the move's failure to report.
        EXPECT_NE(e.display().find("File name too long"), std::string::npos) << e.display();
    }
    for (const auto& e : fs::directory_iterator(job.d / "out" / "gifs"))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(GifConvert, FfmpegFailuresNameTheirDetail) {
    GifJob job;
    test::FakeProgram fake(job.d / "bin", "ffmpeg");
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", fake.path().string());
    // Error output of nothing but white space counts as no detail and gets the fixed text.
    fake.answer("default", "", "  \n", 1);
    EXPECT_EQ(error_of([&] { job.run(); }), "GIF 转换失败：FFmpeg 未返回详细错误");

    // The detail is trimmed first and then cut to 1600 characters, not bytes: 1000 of "e" plus 600
    // of the 4000 Chinese ones. Those 600 take 1800 bytes, so a cut by bytes would give a
    // different text and could split a character.
    std::string long_error = "\n" + std::string(1000, 'e');
    for (int i = 0; i < 4000; ++i) long_error += "错";
    fake.answer("default", "", long_error, 1);
    std::string got = error_of([&] { job.run(); });
    std::string want_detail = std::string(1000, 'e');
    for (int i = 0; i < 600; ++i) want_detail += "错";
    EXPECT_EQ(got, "GIF 转换失败：" + want_detail);
    // Nothing is left behind in the output folder.
    EXPECT_TRUE(fs::is_empty(job.d / "out" / "gifs"));
}

TEST(GifConvert, ProgressFollowsFfmpegsReportWithinTheClip) {
    GifJob job;
    test::write_text(job.d / "made.gif", "GIF89a");
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG",
                           test::progress_ffmpeg(job.d / "bin", test::kSampleProgress, job.d / "made.gif").string());
    // Worked through for the 2000 ms clip: 249 / 2000 * 98 = 12.201; 1 ms gives 0.049 and is
    // raised to 1; 5000 ms gives 245 and is held at 99. The bounds apply to the percentage alone:
    // out_time_ms passes on -23 and 5000 as reported, and the writing step carries the clip's own
    // length.
    job.run();
    // Whole milliseconds of the 2 s clip, 98 for all of it, held within 1..99;
    // the end line says the file is being written.
    test::expect_progress_steps(job.sink.payloads(kGifProgressEvent), {{1, 0, "开始转换 GIF"},
                                                                       {1, -23, "正在转换 GIF"},
                                                                       {1, 1, "正在转换 GIF"},
                                                                       {249 / 2000.0 * 98, 249, "正在转换 GIF"},
                                                                       {99, 5000, "正在转换 GIF"},
                                                                       {99, 2000, "正在写入 GIF 文件"},
                                                                       {100, 2000, "GIF 转换完成"}});
}

TEST(GifConvert, RefusedBeforeAnythingIsWritten) {
    GifJob job;
    // The source is 4 s long, so 4600 ms is past the end by more than the 500 ms of slack.
    job.request.end_time_ms = 4600;
    EXPECT_EQ(error_of([&] { job.run(); }), "结束时间不能超过视频总时长");
    // Put back to a good value, so that the output folder is what the next two runs are refused
    // for.
    job.request.end_time_ms = 3000;
    job.request.output_dir = "out";
    EXPECT_EQ(error_of([&] { job.run(); }), "输出目录必须是绝对路径");
    test::write_text(job.d / "file", "x");
    job.request.output_dir = (job.d / "file").string();
    EXPECT_EQ(error_of([&] { job.run(); }), "输出目录不是有效文件夹");
    // The first refused run had a usable output folder, so its absence shows that the times are
    // checked against the video before any folder is created.
    EXPECT_FALSE(fs::exists(job.d / "out"));
    EXPECT_TRUE(job.sink.events().empty());
}

TEST(GifConvert, AFolderThatTakesNoFileIsRefusedBeforeFfmpegRuns) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    GifJob job;
    test::LockedOutputFolder out(job.request.output_dir, job.d / "bin");
    // The folder already exists, so what fails is writing into it, and the message carries the
    // system's reason. The lock lasts for this call alone.
    EXPECT_EQ(out.error_of([&] { job.run(); }), "输出目录无法写入：" + out.dir.string() + "（Permission denied）");
    EXPECT_TRUE(out.ffmpeg.runs().empty());
    EXPECT_TRUE(fs::is_empty(out.dir));
    EXPECT_TRUE(job.sink.events().empty());
}

// ---- probe and preview ----

TEST(GifPreview, WidthStaysEvenBetween120And720) {
    // Wide sources are capped, narrow ones enlarged, and an odd width loses one pixel. H.264 with
    // the usual 4:2:0 colour needs even sides.
    EXPECT_EQ(preview_width(1920), 720);
    EXPECT_EQ(preview_width(100), 120);
    EXPECT_EQ(preview_width(641), 640);
    EXPECT_EQ(preview_width(720), 720);
}

TEST(GifProbe, MakesThePreviewOnceAndSuggestsNames) {
    test::TempDir d;
    fs::path cache = d / "cache";
    fs::path clip =
        test::make_clip(d / "v" / "clip.final.mp4", {"-f", "lavfi", "-i", "testsrc2=s=100x60:r=25:d=1", "-c:v",
                                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", std::nullopt);
    GifProbeResult r = probe_gif_video(clip.string(), d / "root", cache);
    EXPECT_EQ(r.file_path, clip.string());
    EXPECT_EQ(r.file_name, "clip.final.mp4");
    // Just the last extension is dropped, so the inner dot of the name survives.
    EXPECT_EQ(r.suggested_file_name, "clip.final_gif");
    EXPECT_EQ(r.suggested_output_dir, (d / "v").string());
    // The result reports the width of the source, while the preview itself is enlarged to the 120
    // pixel minimum.
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(fs::path(r.preview_path).parent_path(), cache / "gif-previews");
    EXPECT_EQ(test::probe_entry(r.preview_path, "width"), "120");
    EXPECT_EQ(test::probe_entry(r.preview_path, "codec_name"), "h264");

    // Probed again unchanged: the preview is reused and ffmpeg is not run.
    test::FakeProgram fake(d / "bin", "ffmpeg");
    fake.answer("default", "", "must not run", 1);
    test::ScopedEnv fake_ffmpeg("VANTREL_FFMPEG", fake.path().string());
    EXPECT_EQ(probe_gif_video(clip.string(), d / "root", cache).preview_path, r.preview_path);
    EXPECT_TRUE(fake.runs().empty());

    // An empty preview is made again, and a failed run says so.
    std::ofstream(r.preview_path, std::ios::trunc).close();
    // The preview is still there but has zero bytes, so existing is not enough for it to be
    // reused. The program prints nothing, which is why the expected message ends at the colon.
    fake.answer("default", "", "", 1);
    EXPECT_EQ(error_of([&] { probe_gif_video(clip.string(), d / "root", cache); }), "生成可视化预览失败：");
    EXPECT_EQ(fake.runs().size(), 1u);

    // The stem of this file name is a lone dot, which is no usable name, so a fallback takes its
    // place. The new clip has no preview yet, hence the return to the real ffmpeg.
    fs::path dots = test::make_video_clip(d / "v" / "..mp4");
    test::ScopedEnv real("VANTREL_FFMPEG", std::nullopt);
    EXPECT_EQ(probe_gif_video(dots.string(), d / "root", cache).suggested_file_name, "video_gif_gif");
}

TEST(GifPreviewRead, OnlyMp4FilesInsideThePreviewFolder) {
    test::TempDir d;
    fs::path cache = d / "cache";
    const std::string outside = "只能读取当前软件生成的视频转 GIF 预览文件";
    // No preview folder yet: the folder cannot be resolved.
    EXPECT_EQ(error_of([&] { read_gif_preview_json((d / "x.mp4").string(), cache); }).rfind("io error: ", 0), 0u);

    fs::path previews = cache / "gif-previews";
    // The length is given because the content starts with a zero byte. The reply lists bytes as
    // unsigned numbers, so the last one must read 255 and not -1.
    test::write_text(previews / "a.mp4", std::string("\x00\x07\xff", 3));
    test::write_text(previews / "b.MP4", "x");
    test::write_text(d / "elsewhere.mp4", "x");
    // The link lies in the preview folder but its target does not. Refusing it, like the path with
    // "..", takes a check on the resolved path; comparing the text of the path would let both
    // through.
    fs::create_symlink(d / "elsewhere.mp4", previews / "link.mp4");
    EXPECT_EQ(read_gif_preview_json((previews / "a.mp4").string(), cache), "[0,7,255]");
    EXPECT_EQ(error_of([&] { read_gif_preview_json((d / "elsewhere.mp4").string(), cache); }), outside);
    EXPECT_EQ(error_of([&] { read_gif_preview_json((previews / ".." / ".." / "elsewhere.mp4").string(), cache); }),
              outside);
    EXPECT_EQ(error_of([&] { read_gif_preview_json((previews / "link.mp4").string(), cache); }), outside);
    EXPECT_EQ(error_of([&] { read_gif_preview_json(previews.string(), cache); }), outside);
    // This file is inside the folder, so it gets past the first check and fails on its extension,
    // which must be lower case here.
    EXPECT_EQ(error_of([&] { read_gif_preview_json((previews / "b.MP4").string(), cache); }), "预览文件格式不是 MP4");
}

TEST(GifPreviewRead, RefusesAPreviewTooLargeForTheReply) {
    test::TempDir d;
    fs::path big = d / "cache" / "gif-previews" / "big.mp4";
    // truncate() needs an existing file, so an empty one is written first.
    test::write_text(big, "");
    // Sparse: takes no room on disk.
    ASSERT_EQ(::truncate(big.c_str(), (off_t(256) << 20) + 1), 0);
    // The file is 256 MiB plus one byte, 268435457 in all.
    EXPECT_EQ(error_of([&] { read_gif_preview_json(big.string(), d / "cache"); }), "预览文件过大，无法在页面中播放");
}
