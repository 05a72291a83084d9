/*
 * Runs the watermark service on short clips generated by ffmpeg and judges it by decoded pixels,
 * files on disk, progress events and error texts. A fixture gives each test that needs one its own
 * app state in a temp folder, and builds valid requests that the test then bends in one place. For
 * pixel checks, a frame of the source and the same frame of the output are decoded to packed RGB
 * and compared inside and outside a box. Tests about missing tools hide ffmpeg or ffprobe for the
 * length of a block, so what was kept from an earlier call must answer or the call must fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "features/convert/conversion_test_support.h"
#include "features/watermark/watermark_service.h"
#include "sidecar/probe.h"
#include "sidecar/side_program_support.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

using namespace vantrel;
using namespace vantrel::watermark;
namespace fs = std::filesystem;

namespace {

// Collects the progress payloads in order of arrival. The lock covers calls from another thread;
// tests read `got` without it, so they may do so only once the render has returned.
struct Events : EventSink {
    std::mutex m;
    std::vector<nlohmann::json> got;
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(m);
        EXPECT_EQ(event, "watermark-progress");
        got.push_back(nlohmann::json::parse(payload));
    }
};

// One decoded picture, packed RGB.
struct Picture {
    // `rgb` holds `w * h * 3` bytes, row by row from the top with no padding; `at` does no range
    // check.
    int w = 0, h = 0;
    std::string rgb;
    // In a picture 320 wide, `at(2, 1, 1)` reads byte (320 + 2) * 3 + 1 = 967. The cast matters
    // where `char` is signed: a byte of 200 would otherwise come out as -56 and no strong red
    // would be seen.
    int at(int x, int y, int c) const { return static_cast<unsigned char>(rgb[(size_t(y) * w + x) * 3 + c]); }
    // The wide limits leave room for what lossy encoding and the conversion from YUV do to a pure
    // red.
    bool red(int x, int y) const { return at(x, y, 0) > 200 && at(x, y, 1) < 60 && at(x, y, 2) < 60; }
};

// Decodes one frame at `seconds` and takes it from the program's standard output. Raw video
// carries no header, so the caller must pass the real size of the frame.
Picture frame_at(const fs::path& video, double seconds, int w, int h) {
    sidecar::ProcessResult r = sidecar::run_capture(
        test::system_program("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-ss", std::to_string(seconds), "-i",
                                         video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    Picture p{w, h, r.stdout_text};
    EXPECT_EQ(p.rgb.size(), size_t(w) * h * 3);
    // After a failed or short decode the picture is filled with black. The test has failed by
    // then, but later calls to `at` stay within the buffer.
    if (p.rgb.size() != size_t(w) * h * 3) p.rgb.assign(size_t(w) * h * 3, '\0');
    return p;
}

// Mean absolute difference over the pixels inside (or outside) a box.
double mean_diff(const Picture& a, const Picture& b, PixelBox box, bool inside, int margin = 0) {
    // Both pictures must have the same size, since the loops run over `a` and read `b` at the same
    // places.
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            // `in` is the box grown by the margin, `core` the box itself. For {20, 20, 64, 64}
            // with margin 2, the outside begins at x = 17 and x = 86; the ring between is left
            // out, because encoding smears colour across an edge. When `inside` is true the margin
            // has no effect.
            bool in =
                x >= box.x - margin && x < box.x + box.w + margin && y >= box.y - margin && y < box.y + box.h + margin;
            bool core = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
            if (inside ? !core : in) continue;
            for (int c = 0; c < 3; ++c) sum += std::abs(a.at(x, y, c) - b.at(x, y, c));
            n += 3;
        }
    // With no pixel counted the result is 0, which would satisfy an upper limit without having
    // compared anything. The box must therefore leave pixels on the side that is asked for.
    return n ? sum / double(n) : 0;
}

// Member order counts: `state` is derived from `d`, so the temp folder must be declared first. The
// app's folders are created last, from the finished state.
struct Fixture {
    test::TempDir d;
    AppState state = make_app_state(derive_app_paths(d / "root", false), std::nullopt);
    Fixture() { create_app_folders(state.paths); }

    // A busy picture whose hues are turned so that no red stands where the
    // tests put their red logos (testsrc2 starts with a red bar).
    fs::path clip(const std::string& name, int w = 320, int h = 180, double seconds = 1, bool audio = true,
                  const std::string& source = "testsrc2") {
        // A source that already has options takes the next one after a colon, a bare name after an
        // equals sign: `color=c=black:s=160x90` but `testsrc2=s=320x180`. Writing to a name
        // already used replaces that clip, which some tests do to change a video.
        std::vector<std::string> args = {
            "-f", "lavfi", "-i",
            source + (source.find('=') == std::string::npos ? "=" : ":") + "s=" + std::to_string(w) + "x" +
                std::to_string(h) + ":r=25:d=" + std::to_string(seconds) + (source == "testsrc2" ? ",hue=h=120" : "")};
        // The sound is a second input, so it has to go in before the video codec options: ffmpeg
        // applies options to the next file named, and these are meant for the output.
        if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds), "-c:a", "aac"});
        // The low CRF keeps the clip close to its source, so the differences measured later come
        // mainly from the watermark and the second encode.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-pix_fmt", "yuv420p"});
        return test::make_clip(d / name, args);
    }
    // The colour source never ends by itself; `-frames:v 1` stops it after one picture.
    fs::path logo(const std::string& name, int size = 64) {
        return test::make_clip(d / name, {"-f", "lavfi", "-i",
                                          "color=c=red:s=" + std::to_string(size) + "x" + std::to_string(size),
                                          "-frames:v", "1"});
    }
    fs::path out_dir() const { return d / "out"; }
    // The error code turns a missing folder into an empty list instead of an exception. An empty
    // result therefore means that no work folder was made or that nothing is left in it.
    std::vector<fs::path> work_left() const {
        std::vector<fs::path> left;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(state.paths.temp_dir / "watermark", ec))
            left.push_back(e.path());
        return left;
    }

    // Valid as it stands for a text layer. An image layer needs just `image_path` in addition,
    // since `width` is already filled in. The 64 pixel logo at (20, 20) covers pixels 20 to 83
    // both ways, which fits the default 320 × 180 clip and also a 160 × 90 one.
    AddWatermarkRequest layer(const fs::path& video, const std::string& kind) const {
        AddWatermarkRequest l;
        l.job_id = "job-1";
        l.input_path = video.string();
        l.output_dir = out_dir().string();
        l.output_file_name = "clip_wm";
        l.kind = kind;
        l.text = "Sale";
        l.font_size = 24;
        l.color = "#FF0000";
        l.opacity = 1;
        l.x = 20;
        l.y = 20;
        l.width = 64;
        l.motion = "static";
        l.speed = 0;
        return l;
    }
    // The braces fill the request by position: job, input, folder, name, mode, regions. Reordering
    // the struct's string fields would still compile but mix them up.
    RemoveWatermarkRequest removal(const fs::path& video, const std::string& mode,
                                   std::vector<WatermarkRegion> regions) const {
        return {"job-2", video.string(), out_dir().string(), "clean", mode, std::move(regions)};
    }
};

// Success gives a text of its own, so one comparison serves both outcomes. Exceptions other than
// `AppError` pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// ---------------------------------------------------------------- probe

TEST(WatermarkProbe, RotationComesFromTheTagElseTheDisplayMatrixTurnedClockwise) {
    // A tag is brought into 0 to 359: -90 becomes 270 and 450 becomes 90. The matrix angle counts
    // the other way, so -90 there means 90, and -89.6 is rounded first. A readable tag wins over
    // the matrix, an unreadable one gives way to it, and side data without a rotation is passed
    // over.
    struct Case {
        const char* json;
        int want;
    } cases[] = {
        {R"({"streams":[]})", 0},
        {R"({"streams":[{}]})", 0},
        {R"({"streams":[{"tags":{"rotate":"90"}}]})", 90},
        {R"({"streams":[{"tags":{"rotate":"-90"}}]})", 270},
        {R"({"streams":[{"tags":{"rotate":"450"}}]})", 90},
        {R"({"streams":[{"side_data_list":[{"rotation":-90}]}]})", 90},
        {R"({"streams":[{"side_data_list":[{"rotation":90}]}]})", 270},
        {R"({"streams":[{"side_data_list":[{"rotation":-180}]}]})", 180},
        {R"({"streams":[{"side_data_list":[{},{"rotation":-89.6}]}]})", 90},
        {R"({"streams":[{"tags":{"rotate":"180"},"side_data_list":[{"rotation":-90}]}]})", 180},
        {R"({"streams":[{"tags":{"rotate":"abc"},"side_data_list":[{"rotation":-270}]}]})", 270},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sidecar::rotation_from_probe(sidecar::read_rotation_probe(c.json)), c.want) << c.json;
}

TEST(WatermarkProbe, GivesTheDisplayedSizeAndAnUprightFirstFrame) {
    Fixture f;
    fs::path plain = f.clip("plain.mp4", 640, 360);
    // The muxer stores this tag as a display matrix of -90°: shown turned a quarter clockwise.
    fs::path turned =
        test::make_clip(f.d / "turned.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    // For the turned video the expected width and height are swapped: the sizes are those a viewer
    // sees, not those stored in the stream.
    struct Case {
        fs::path video;
        int64_t width, height, rotation;
    } cases[] = {{plain, 640, 360, 0}, {turned, 360, 640, 90}};
    for (const Case& c : cases) {
        WatermarkProbeResult r = probe_watermark_video(f.state, c.video.string());
        EXPECT_EQ(r.input_path, fs::canonical(c.video).string());
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.rotation, c.rotation);
        EXPECT_EQ(r.duration_ms, 1000);
        EXPECT_DOUBLE_EQ(r.fps, 25);
        EXPECT_TRUE(r.has_audio);
        EXPECT_EQ(fs::path(r.preview_path).parent_path(), f.state.paths.cache_dir / "watermark-frames");
        // Probing the PNG itself shows that the preview was turned and not merely reported as
        // turned.
        sidecar::VideoProbe png = sidecar::probe_video(r.preview_path, f.state.root_dir);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
    }
    // The two videos have two previews and nothing else is left in the folder.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.state.paths.cache_dir / "watermark-frames")) {
        EXPECT_EQ(e.path().extension(), ".png");
        // A name starting with a dot would be a hidden file left beside the finished previews.
        EXPECT_NE(e.path().filename().string()[0], '.');
        ++files;
    }
    EXPECT_EQ(files, 2u);
    // Here the text form is checked: `input_path` must be the first key, and a whole frame rate
    // keeps its decimal as `25.0`.
    std::string json = write_probe_result(probe_watermark_video(f.state, plain.string()));
    EXPECT_EQ(json.substr(0, json.find(':')), R"({"input_path")");
    EXPECT_NE(json.find(R"("fps":25.0,"rotation":0,"has_audio":true,"preview_path":)"), std::string::npos) << json;
}

TEST(WatermarkProbe, AKeptPreviewIsReusedUntilTheVideoChanges) {
    Fixture f;
    fs::path video = f.clip("a.mp4", 160, 90);
    std::string first = probe_watermark_video(f.state, video.string()).preview_path;
    {
        // Without ffmpeg only a kept preview can answer.
        test::IsolatedLookup env((f.d / "empty").string());
        // ffprobe is handed back by its own variable, so the error expected below can only be
        // about ffmpeg.
        test::ScopedEnv probe("VANTREL_FFPROBE", test::system_program("ffprobe").string());
        EXPECT_EQ(probe_watermark_video(f.state, video.string()).preview_path, first);
        // An empty preview file is made again, which here needs ffmpeg.
        std::ofstream(first, std::ios::trunc).close();
        EXPECT_EQ(error_of([&] { probe_watermark_video(f.state, video.string()); }), "FFmpeg was not found");
    }
    // Outside the block ffmpeg can be found again. The new preview gets the same path, because the
    // video has not changed, and this time it has content.
    EXPECT_EQ(probe_watermark_video(f.state, video.string()).preview_path, first);
    EXPECT_GT(fs::file_size(first), 0u);
    // The same name now holds a clip of two seconds instead of one. The path must differ, or the
    // picture of the old video would be shown for the new one.
    f.clip("a.mp4", 160, 90, 2);
    EXPECT_NE(probe_watermark_video(f.state, video.string()).preview_path, first);
}

TEST(WatermarkProbe, ARenderAfterTheProbeNeedsNoFfprobeUntilTheVideoChanges) {
    Fixture f;
    fs::path video = f.clip("a.mp4", 160, 90);
    // This call runs while both tools are available and leaves the probe that the render below
    // depends on.
    ASSERT_EQ(probe_watermark_video(f.state, video.string()).width, 160);
    AddWatermarkRequest text = f.layer(video, "text");
    {
        // Only ffmpeg is there: the kept probe answers for the render.
        test::IsolatedLookup env((f.d / "empty").string());
        test::ScopedEnv ffmpeg("VANTREL_FFMPEG", test::system_program("ffmpeg").string());
        EXPECT_GT(render_add_watermarks(f.state, {text}, nullptr).file_size, 0);
        // Rewritten as another video: its probe is not the old one.
        f.clip("a.mp4", 90, 160, 2);
        // The error about the missing ffprobe is the proof wanted here: the rewritten file made
        // the service probe again. Had it trusted the kept result, the render would have gone on
        // with a size of 160 × 90 for a video of 90 × 160.
        EXPECT_EQ(error_of([&] { render_add_watermarks(f.state, {text}, nullptr); }),
                  "未找到 FFprobe。请使用完整安装包或便携版，不要只单独运行 exe；也可以把 ffprobe "
                  "放在软件同目录、ffmpeg 文件夹，或配置到系统 PATH。");
    }
    WatermarkProbeResult again = probe_watermark_video(f.state, video.string());
    EXPECT_EQ(again.width, 90);
    EXPECT_EQ(again.duration_ms, 2000);
}

TEST(WatermarkProbe, RefusesWhatTheVideoCheckRefuses) {
    Fixture f;
    test::write_text(f.d / "notes.txt", "x");
    EXPECT_EQ(error_of([&] { probe_watermark_video(f.state, (f.d / "notes.txt").string()); }), "不支持的视频格式");
    // The extension is fine here, so it is the relative path that is refused.
    EXPECT_EQ(error_of([&] { probe_watermark_video(f.state, "clip.mp4"); }), "文件路径必须是绝对路径");
}

// ---------------------------------------------------------------- reads

TEST(WatermarkReads, PreviewsAreReadOnlyFromTheFramesFolder) {
    Fixture f;
    fs::path video = f.clip("a.mp4", 160, 90);
    std::string preview = probe_watermark_video(f.state, video.string()).preview_path;
    std::string bytes = read_watermark_preview_file(f.state, preview);
    // The first byte of a PNG is not a letter, so the name is looked for from the second byte on.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(bytes.size(), fs::file_size(preview));

    // The paths tried below each break one condition: a real preview copied elsewhere, a link
    // inside the folder to a file outside, a directory, a missing file, a way out through `..`, a
    // file one level too deep and a relative path. They share one error text, so the reply does
    // not tell which condition failed.
    const fs::path frames = f.state.paths.cache_dir / "watermark-frames";
    fs::path outside = f.d / "outside.png";
    fs::copy_file(preview, outside);
    fs::create_symlink(outside, frames / "link.png");
    fs::create_directory(frames / "folder.png");
    fs::create_directory(frames / "sub");
    fs::copy_file(preview, frames / "sub" / "deep.png");
    for (const fs::path& p : {outside, frames / "link.png", frames / "folder.png", frames / "missing.png",
                              frames / ".." / "watermark-frames-x.png", frames / "sub" / "deep.png", fs::path("x.png")})
        EXPECT_EQ(error_of([&] { read_watermark_preview_file(f.state, p.string()); }),
                  "Only preview images made by this app can be read")
            << p;
    // Through a parent folder spelled another way it is still the same file.
    EXPECT_EQ(read_watermark_preview_file(f.state, (frames / "sub" / ".." / fs::path(preview).filename()).string()),
              bytes);
}

TEST(WatermarkReads, ImagesPassTheImageCheckAndASizeLimit) {
    Fixture f;
    fs::path png = f.logo("logo.png");
    EXPECT_EQ(read_watermark_image_file(png.string()), test::read_text(png));
    test::write_text(f.d / "anim.gif", "GIF89a");
    EXPECT_EQ(error_of([&] { read_watermark_image_file((f.d / "anim.gif").string()); }), "不支持的图片格式");
    fs::create_directory(f.d / "dir.png");
    // The name passes the extension check, but a directory does not count as a file and gets the
    // answer for a missing one.
    EXPECT_EQ(error_of([&] { read_watermark_image_file((f.d / "dir.png").string()); }), "文件不存在");
    fs::path big = f.d / "big.PNG";
    std::ofstream(big).close();
    // Resizing sets the length without writing 20 MiB of data. The limit is inclusive: 20971520
    // bytes are read and one more is refused. The zero bytes also show that the content is not
    // examined, and the capital extension that case does not matter.
    fs::resize_file(big, (20u << 20) + 1);
    EXPECT_EQ(error_of([&] { read_watermark_image_file(big.string()); }), "The watermark image must be at most 20 MiB");
    fs::resize_file(big, 20u << 20);
    EXPECT_EQ(read_watermark_image_file(big.string()).size(), 20u << 20);
}

// ---------------------------------------------------------------- checks

TEST(WatermarkChecks, LayerListsAndLayersBreakingARuleAreRefused) {
    Fixture f;
    // The path need not exist, because these checks look at the request alone.
    AddWatermarkRequest base = f.layer("/v.mp4", "text");
    EXPECT_EQ(error_of([&] { check_layers({}); }), "Add at least one watermark layer");
    EXPECT_EQ(error_of([&] { check_layers(std::vector<AddWatermarkRequest>(9, base)); }), "At most 8 watermark layers");
    EXPECT_EQ(error_of([&] { check_layers(std::vector<AddWatermarkRequest>(8, base)); }), "(no error)");

    using Edit = std::function<void(AddWatermarkRequest&)>;
    // `edit` breaks one rule and `what` names the case in a failure message. The colour `#FF:0,0`
    // has the right length of seven, so only a check of each digit can refuse it. NaN compares
    // false with both ends of a range, so a test for "too small or too large" would let it
    // through; 7.9 shows that the font size is not rounded up before the check.
    struct Case {
        const char* what;
        Edit edit;
        const char* error;
    } cases[] = {
        {"another job", [](auto& l) { l.job_id = "job-9"; }, "All layers must name the same job, video and output"},
        {"another video", [](auto& l) { l.input_path = "/w.mp4"; },
         "All layers must name the same job, video and output"},
        {"another folder", [](auto& l) { l.output_dir = "/x"; }, "All layers must name the same job, video and output"},
        {"another name", [](auto& l) { l.output_file_name = "y"; },
         "All layers must name the same job, video and output"},
        {"kind", [](auto& l) { l.kind = "video"; }, "A layer's kind must be \"image\" or \"text\""},
        {"blank text", [](auto& l) { l.text = " \n"; }, "A text layer needs some text"},
        {"font 7", [](auto& l) { l.font_size = 7.9; }, "The font size must be between 8 and 512"},
        {"font 513", [](auto& l) { l.font_size = 513; }, "The font size must be between 8 and 512"},
        {"colour name", [](auto& l) { l.color = "red"; }, "The color must be written as #RRGGBB"},
        {"colour short", [](auto& l) { l.color = "#FFF"; }, "The color must be written as #RRGGBB"},
        {"colour graph", [](auto& l) { l.color = "#FF:0,0"; }, "The color must be written as #RRGGBB"},
        {"opacity", [](auto& l) { l.opacity = 1.01; }, "The opacity must be between 0 and 1"},
        {"opacity inf", [](auto& l) { l.opacity = INFINITY; }, "The opacity must be between 0 and 1"},
        {"image width", [](auto& l) { l.kind = "image", l.width = 7; },
         "The image width must be between 8 and 4096 pixels"},
        {"image width nan", [](auto& l) { l.kind = "image", l.width = NAN; },
         "The image width must be between 8 and 4096 pixels"},
        {"motion", [](auto& l) { l.motion = "spin"; }, "A layer's motion must be \"static\" or \"moving\""},
        {"slow", [](auto& l) { l.motion = "moving", l.speed = 0.5; },
         "The speed must be between 1 and 2000 pixels per second"},
        {"fast", [](auto& l) { l.motion = "moving", l.speed = 2001; },
         "The speed must be between 1 and 2000 pixels per second"},
    };
    for (const Case& c : cases) {
        std::vector<AddWatermarkRequest> layers = {base, base};
        // The edit goes to the second layer, so a check that looks at the first one alone would
        // miss it. The first also serves as the reference for job, video and output.
        c.edit(layers[1]);
        EXPECT_EQ(error_of([&] { check_layers(layers); }), c.error) << c.what;
    }
    // What a layer kind does not use is not looked at.
    AddWatermarkRequest image = base;
    // The image layer carries empty text settings; the text layer below has no width and, being
    // static, a speed that a moving layer could not have.
    image.kind = "image", image.text = "", image.font_size = 0, image.color = "";
    AddWatermarkRequest text = base;
    text.width = 0, text.speed = -1;
    EXPECT_EQ(error_of([&] { check_layers({image, text}); }), "(no error)");

    AddWatermarkRequest off = base;
    off.x = 321;
    EXPECT_EQ(error_of([&] { check_layers_in_frame({base, off}, {320, 180}); }), "A layer must start inside the video");
    // The frame's width and height still count as allowed starting points: 321 is refused for a
    // width of 320, while 320 and 180 pass.
    off.x = 320, off.y = 180;
    EXPECT_EQ(error_of([&] { check_layers_in_frame({off}, {320, 180}); }), "(no error)");
}

TEST(WatermarkChecks, RemovalsNeedAModeAndOneToTenRegionsInsideTheVideo) {
    Fixture f;
    RemoveWatermarkRequest r = f.removal("/v.mp4", "blur", {{10, 10, 20, 20}});
    EXPECT_EQ(error_of([&] { check_removal(r); }), "(no error)");
    r.regions.clear();
    EXPECT_EQ(error_of([&] { check_removal(r); }), "Select at least one region");
    r.regions.assign(11, {10, 10, 20, 20});
    EXPECT_EQ(error_of([&] { check_removal(r); }), "At most 10 regions");
    // Back at the permitted ten regions, the mode is the one thing left to refuse.
    r.regions.resize(10);
    r.mode = "erase";
    EXPECT_EQ(error_of([&] { check_removal(r); }), "The removal mode must be \"repair\", \"blur\" or \"pixelate\"");

    for (WatermarkRegion bad :
         {WatermarkRegion{-1, 0, 10, 10}, WatermarkRegion{320, 0, 10, 10}, WatermarkRegion{0, 0, 0, 10},
          WatermarkRegion{0, 0, 10, NAN}, WatermarkRegion{0, 0, 400, 10}, WatermarkRegion{INFINITY, 0, 10, 10}})
        EXPECT_EQ(error_of([&] {
                      // A valid region stands first, so the check has to go through the list.
                      // Unlike a layer, a region may not start at x = 320; a width of 400 is
                      // larger than the frame, and zero, NaN and infinity are no usable sizes or
                      // positions.
                      check_regions_in_frame({{1, 1, 5, 5}, bad}, {320, 180});
                  }),
                  "Each region must lie inside the video and have a size")
            << bad.x << " " << bad.width << " " << bad.height;
}

TEST(WatermarkChecks, RegionsBecomeEvenBoxesOfAtLeastFourPixelsInsideTheFrame) {
    // The expected boxes have their start rounded down and their end rounded up to even numbers:
    // 11.5 to 41.5 becomes 10 to 42, so 32 wide. An end beyond the frame is cut, as 340 to 320. A
    // box that is still too small grows to four pixels, and at the far edge it moves back to do
    // so: 319 gives 316.
    struct Case {
        WatermarkRegion in;
        PixelBox want;
    } cases[] = {
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{11.5, 21.2, 30, 40}, {10, 20, 32, 42}},
        {{300, 170, 40, 40}, {300, 170, 20, 10}},
        {{319, 179, 1, 1}, {316, 176, 4, 4}},
        {{0, 0, 1, 1}, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        PixelBox b = region_box(c.in, {320, 180});
        EXPECT_EQ(std::tie(b.x, b.y, b.w, b.h), std::tie(c.want.x, c.want.y, c.want.w, c.want.h)) << c.in.x;
    }
}

// ---------------------------------------------------------------- renders

TEST(WatermarkRender, AFolderThatTakesNoFileIsRefusedBeforeAnyWork) {
    // Permissions do not stop root from writing, so the refusal could not be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    Fixture f;
    fs::path video = f.clip("clip.mp4");
    fs::create_directories(f.out_dir());
    fs::permissions(f.out_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    // The error is kept in a variable so that the permissions are restored before anything is
    // checked; any file left behind can then be deleted with the temp folder.
    std::string err = error_of([&] { render_add_watermarks(f.state, {f.layer(video, "text")}, nullptr); });
    fs::permissions(f.out_dir(), fs::perms::owner_all);
    EXPECT_EQ(err, "Output folder cannot be written: " + f.out_dir().string() + " (Permission denied)");
    EXPECT_TRUE(fs::is_empty(f.out_dir()));
    EXPECT_TRUE(f.work_left().empty());
}

TEST(WatermarkRender, AnImageLayerLandsWhereItWasPutAndTheRestStays) {
    Fixture f;
    fs::path video = f.clip("clip.mp4");
    AddWatermarkRequest l = f.layer(video, "image");
    l.image_path = f.logo("logo.png").string();
    records::OutputFileResult out = render_add_watermarks(f.state, {l}, nullptr);
    EXPECT_EQ(out.output_path, (f.out_dir() / "clip_wm.mp4").string());
    EXPECT_EQ(out.duration_ms, 1000);
    EXPECT_EQ(out.file_size, int64_t(fs::file_size(out.output_path)));

    Picture before = frame_at(video, 0.5, 320, 180), after = frame_at(out.output_path, 0.5, 320, 180);
    // The logo covers 20 to 83, and two pixels on each side are left out because colour bleeds at
    // its edge. The lines checked next, at 17 and 87, lie three pixels or more beyond it.
    for (int y = 22; y < 82; ++y)
        for (int x = 22; x < 82; ++x) ASSERT_TRUE(after.red(x, y)) << x << "," << y;
    // Just outside, the picture is what it was.
    for (int i = 20; i < 84; ++i)
        for (auto [x, y] : {std::pair{17, i}, {87, i}, {i, 17}, {i, 87}})
            for (int c = 0; c < 3; ++c)
                ASSERT_LT(std::abs(after.at(x, y, c) - before.at(x, y, c)), 40) << x << "," << y;
    // The average over the rest catches changes far from the logo that the four lines would not
    // meet.
    EXPECT_LT(mean_diff(before, after, {20, 20, 64, 64}, false, 2), 3.0);
    EXPECT_TRUE(f.work_left().empty());
    // The output keeps the sound.
    EXPECT_TRUE(sidecar::probe_video(out.output_path, f.state.root_dir).has_audio);
}

TEST(WatermarkRender, AnImageIsReadAsThatOneFileWhateverItsNameHolds) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 160, 90, 0.4, false);
    // "-update 1": the picture is written under its name as it stands.
    auto picture = [&](const std::string& name, const char* colour) {
        return test::make_clip(f.d / "pics" / name, {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=64x64",
                                                     "-frames:v", "1", "-update", "1"});
    };
    // Decoys a pattern would pick.
    picture("logo1.png", "blue");
    // ffmpeg can read picture names as patterns: `logo%d.png` would find `logo1.png`, while
    // `a*.png` and `a?.png` would find `ab.png`. The decoys are blue, so a wrong pick shows up as
    // a missing red.
    picture("ab.png", "blue");
    for (const char* name : {"logo%d.png", "a*.png", "a?.png"}) {
        AddWatermarkRequest l = f.layer(video, "image");
        l.image_path = picture(name, "red").string();
        // The three renders ask for the same output name, so the frame must be read from the path
        // returned and not from a fixed one.
        records::OutputFileResult out = render_add_watermarks(f.state, {l}, nullptr);
        Picture after = frame_at(out.output_path, 0.2, 160, 90);
        EXPECT_TRUE(after.red(50, 50)) << name << ": " << after.at(50, 50, 0) << "," << after.at(50, 50, 1) << ","
                                       << after.at(50, 50, 2);
    }
}

TEST(WatermarkRender, TextIsDrawnAsWrittenWithoutBecomingGraphSyntax) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 320, 180, 1, false);
    AddWatermarkRequest l = f.layer(video, "text");
    // Quotes, brackets, commas, semicolons, colons and backslashes have a meaning in a filter
    // graph, and `%{pts}` is expanded by ffmpeg's text filter. Left unescaped, they would break
    // the render or change the words.
    l.text = "50% off: it's [A,B];\\ %{pts} 水印";
    l.font_size = 20;
    // The spaces around the name are dropped and the ending is not doubled; the characters between
    // stay as they are.
    l.output_file_name = "  it's [A,B];.mp4 ";
    records::OutputFileResult out = render_add_watermarks(f.state, {l}, nullptr);
    EXPECT_EQ(fs::path(out.output_path).filename(), "it's [A,B];.mp4");
    Picture before = frame_at(video, 0.2, 320, 180), after = frame_at(out.output_path, 0.2, 320, 180);
    // The first box must have changed where the line of text stands. The second spans the top 60
    // rows, and everything below them must be as before.
    EXPECT_GT(mean_diff(before, after, {20, 20, 280, 24}, true), 5.0);
    EXPECT_LT(mean_diff(before, after, {0, 0, 320, 60}, false), 3.0);
    EXPECT_FALSE(sidecar::probe_video(out.output_path, f.state.root_dir).has_audio);
    EXPECT_TRUE(f.work_left().empty());
}

TEST(WatermarkRender, AMovingLayerBouncesInsideTheFrame) {
    Fixture f;
    // On a black picture, red can come only from the logo, so its place can be found by looking
    // for red pixels.
    fs::path video = f.clip("clip.mp4", 160, 90, 2, false, "color=c=black");
    AddWatermarkRequest l = f.layer(video, "image");
    l.image_path = f.logo("logo.png", 32).string();
    l.width = 32;
    l.x = 100, l.y = 40;
    l.motion = "moving";
    // The logo has 128 pixels of room across and 58 down. Two seconds at this speed make 600
    // pixels of travel, so it has to turn back at the edges.
    l.speed = 300;
    records::OutputFileResult out = render_add_watermarks(f.state, {l}, nullptr);
    std::set<std::pair<int, int>> places;
    for (double t : {0.0, 0.3, 0.62, 0.9, 1.24, 1.5, 1.86}) {
        Picture p = frame_at(out.output_path, t, 160, 90);
        // The bounds start inside out. If no red pixel is found, the span is -1 - 160 = -161 and
        // the size checks fail, so a logo that is gone cannot pass.
        int x0 = 160, y0 = 90, x1 = -1, y1 = -1;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 160; ++x)
                if (p.red(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        // The whole logo is there: it never leaves the picture, not even in part.
        EXPECT_GE(x1 - x0, 28) << t;
        // 32 pixels span 31 from first to last; 28 to 33 allows for soft edges.
        EXPECT_GE(y1 - y0, 28) << t;
        EXPECT_LE(x1 - x0, 33) << t;
        EXPECT_LE(y1 - y0, 33) << t;
        places.insert({x0, y0});
    }
    // Seven moments are looked at and one coincidence is allowed; a logo standing still would give
    // a single place.
    EXPECT_GE(places.size(), 6u);
}

TEST(WatermarkRender, LayersOfBothKindsGoIntoOneOutput) {
    Fixture f;
    fs::path video = f.clip("clip.mp4");
    AddWatermarkRequest image = f.layer(video, "image");
    image.image_path = f.logo("logo.png").string();
    image.opacity = 0.5;
    AddWatermarkRequest text = f.layer(video, "text");
    text.y = 120;
    text.motion = "moving";
    text.speed = 50;
    Events events;
    records::OutputFileResult out = render_add_watermarks(f.state, {image, text}, &events);
    Picture before = frame_at(video, 0.5, 320, 180), after = frame_at(out.output_path, 0.5, 320, 180);
    // Half-transparent red over a green bar: some of each.
    EXPECT_GT(before.at(50, 50, 1), 150);
    EXPECT_GT(after.at(50, 50, 0), before.at(50, 50, 0) + 50);
    EXPECT_LT(after.at(50, 50, 1), before.at(50, 50, 1) - 50);
    EXPECT_FALSE(after.red(50, 50));

    // Start, completion and at least one step between them, so that the loop below has something
    // to check.
    ASSERT_GE(events.got.size(), 3u);
    EXPECT_EQ(events.got.front(),
              nlohmann::json::parse(
                  R"({"job_id":"job-1","progress":1.0,"out_time_ms":0,"message":"Watermark render started"})"));
    // The last event carries the full length of the clip in milliseconds and is the one that says
    // 100.
    EXPECT_EQ(events.got.back(),
              nlohmann::json::parse(
                  R"({"job_id":"job-1","progress":100.0,"out_time_ms":1000,"message":"Watermark render completed"})"));
    // Skips the first and last event. The steps between stay within 1 to 99, so a listener cannot
    // take one of them for the end.
    for (size_t i = 1; i + 1 < events.got.size(); ++i) {
        EXPECT_EQ(events.got[i]["message"], "Rendering watermark");
        EXPECT_GE(events.got[i]["progress"].get<double>(), 1);
        EXPECT_LE(events.got[i]["progress"].get<double>(), 99);
    }
}

TEST(WatermarkRender, ProgressFollowsFfmpegsReportBlockByBlock) {
    Fixture f;
    fs::path video = f.clip("clip.mp4");
    test::write_text(f.d / "made.mp4", "made");
    // The service is pointed at a small program that plays back a fixed report, so the steps do
    // not depend on how fast a real encode runs.
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG",
                           test::progress_ffmpeg(f.d / "bin", test::kSampleProgress, f.d / "made.mp4").string());
    // Of 1000 ms, 250 give 25 percent, 2 give 0.2 and are raised to 1, and 5000 give 500 and are
    // held at 99. The closing event returns to the clip's own 1000 ms instead of repeating the
    // last reported time.
    Events events;
    render_add_watermarks(f.state, {f.layer(video, "text")}, &events);
    // One event a block: the time rounded to the millisecond (0 when there is
    // none), over the 1 s video, held within 1..99.
    test::expect_progress_steps(events.got, {{1, 0, "Watermark render started"},
                                             {1, 0, "Rendering watermark"},
                                             {1, 2, "Rendering watermark"},
                                             {1, 0, "Rendering watermark"},
                                             {25, 250, "Rendering watermark"},
                                             {99, 5000, "Rendering watermark"},
                                             {100, 1000, "Watermark render completed"}});
}

TEST(WatermarkRender, ARotatedVideoIsDrawnUprightAndWrittenWithoutATurn) {
    Fixture f;
    fs::path plain = f.clip("plain.mp4", 320, 180);
    fs::path turned =
        test::make_clip(f.d / "turned.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    AddWatermarkRequest l = f.layer(turned, "image");
    l.image_path = f.logo("logo.png").string();
    l.x = 100, l.y = 250; // only inside when the picture stands upright (180 × 320)
    records::OutputFileResult out = render_add_watermarks(f.state, {l}, nullptr);
    sidecar::VideoProbe p = sidecar::probe_video(out.output_path, f.state.root_dir);
    // The turn is now in the pixels, so the size is swapped and the rotation is 0. A rotation kept
    // as well would make a player turn the picture a second time.
    EXPECT_EQ(p.width, 180);
    EXPECT_EQ(p.height, 320);
    EXPECT_EQ(sidecar::probe_rotation(out.output_path, f.state.root_dir), 0);
    // The point lies inside the logo, which covers 100 to 163 across and 250 to 313 down.
    EXPECT_TRUE(frame_at(out.output_path, 0.5, 180, 320).red(130, 280));
}

TEST(WatermarkRender, BlurAndPixelateChangeTheRegionsAndNothingElse) {
    Fixture f;
    fs::path video = f.clip("clip.mp4");
    Picture before = frame_at(video, 0.5, 320, 180);
    // Both modes have the same two separate regions, one of them in the corner of the frame, so a
    // filter applied to a single region would fail one of the two lower limits.
    for (const char* mode : {"blur", "pixelate"}) {
        Events events;
        records::OutputFileResult out =
            render_remove_watermark(f.state, f.removal(video, mode, {{40, 60, 160, 60}, {0, 0, 60, 24}}), &events);
        Picture after = frame_at(out.output_path, 0.5, 320, 180);
        EXPECT_GT(mean_diff(before, after, {40, 60, 160, 60}, true), 6.0) << mode;
        EXPECT_GT(mean_diff(before, after, {0, 0, 60, 24}, true), 6.0) << mode;
        PixelBox both{0, 0, 200, 120}; // the two boxes and what lies between them
        EXPECT_LT(mean_diff(before, after, both, false, 2), 3.0) << mode;
        ASSERT_GE(events.got.size(), 2u);
        EXPECT_EQ(events.got.front()["message"], "Watermark removal started");
        EXPECT_EQ(events.got.back()["message"], "Watermark removal completed");
        for (size_t i = 1; i + 1 < events.got.size(); ++i) EXPECT_EQ(events.got[i]["message"], "Removing watermark");
    }
    // The second render did not replace the first.
    EXPECT_TRUE(fs::exists(f.out_dir() / "clean.mp4"));
    // Both modes ask for the name `clean`, so the second output gets a number.
    EXPECT_TRUE(fs::exists(f.out_dir() / "clean_001.mp4"));
}

TEST(WatermarkRender, RepairWorksOnRegionsTouchingTheFrameEdges) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 160, 90, 1, false);
    // The first two regions touch a corner each, as 130 + 30 = 160 and 70 + 20 = 90, and the third
    // covers the whole frame. Repair cannot count on pixels around a region to fill it from, and
    // must still finish. How the result looks is not judged.
    records::OutputFileResult out = render_remove_watermark(
        f.state, f.removal(video, "repair", {{0, 0, 30, 20}, {130, 70, 30, 20}, {0, 0, 160, 90}}), nullptr);
    EXPECT_GT(out.file_size, 0);
    EXPECT_EQ(sidecar::probe_video(out.output_path, f.state.root_dir).width, 160);
}

TEST(WatermarkRender, EachRenderGetsAFreeNameAndAFolderIsMadeWhenMissing) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 160, 90, 0.4, false);
    AddWatermarkRequest l = f.layer(video, "text");
    l.output_dir = (f.d / "new" / "folder").string();
    l.output_file_name = "clip_wm.MP4";
    // This name is taken before the first render. The first render gets the plain name; the second
    // finds that and `_001` in use and goes on to `_002`. The capital ending asked for comes out
    // as `.mp4`.
    test::write_text(f.d / "new" / "folder" / "clip_wm_001.mp4", "someone else's");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(fs::path(render_add_watermarks(f.state, {l}, nullptr).output_path).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"clip_wm.mp4", "clip_wm_002.mp4", "clip_wm_003.mp4"}));
    EXPECT_EQ(test::read_text(f.d / "new" / "folder" / "clip_wm_001.mp4"), "someone else's");
    // Nothing is left of this name once spaces and dots are trimmed, so a default name is used.
    l.output_file_name = " ..  ";
    EXPECT_EQ(fs::path(render_add_watermarks(f.state, {l}, nullptr).output_path).filename(), "watermarked.mp4");

    test::write_text(f.d / "file", "x");
    l.output_dir = (f.d / "file").string();
    EXPECT_EQ(error_of([&] { render_add_watermarks(f.state, {l}, nullptr); }), "The output folder is not a folder");
    l.output_dir = "out";
    EXPECT_EQ(error_of([&] { render_add_watermarks(f.state, {l}, nullptr); }),
              "The output folder must be an absolute path");
}

TEST(WatermarkRender, ADanglingLinkAtTheNameIsLeftAndTheNextNameTaken) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 160, 90, 0.4, false);
    fs::create_directories(f.out_dir());
    // A plain existence test follows the link, finds no target and would call the name free.
    // Writing there would then create `nowhere.mp4` through the link, so the link itself has to
    // count as taken.
    fs::create_symlink(f.d / "nowhere.mp4", f.out_dir() / "clip_wm.mp4");
    records::OutputFileResult out = render_add_watermarks(f.state, {f.layer(video, "text")}, nullptr);
    EXPECT_EQ(out.output_path, (f.out_dir() / "clip_wm_001.mp4").string());
    EXPECT_TRUE(fs::is_symlink(f.out_dir() / "clip_wm.mp4"));
    EXPECT_FALSE(fs::exists(f.d / "nowhere.mp4"));
}

TEST(WatermarkRender, AFailedOrRefusedRenderLeavesNothing) {
    Fixture f;
    fs::path video = f.clip("clip.mp4", 160, 90, 0.4, false);
    AddWatermarkRequest l = f.layer(video, "image");
    // The extension is accepted, so the failure comes while ffmpeg reads the picture, after the
    // work has begun.
    test::write_text(f.d / "broken.png", "not a picture");
    l.image_path = (f.d / "broken.png").string();
    std::string err = error_of([&] { render_add_watermarks(f.state, {l}, nullptr); });
    EXPECT_EQ(err.rfind("Watermark render failed: ", 0), 0u) << err;
    // Something must follow the prefix, so the user learns more than that the render failed.
    EXPECT_GT(err.size(), std::string("Watermark render failed: ").size());
    EXPECT_FALSE(fs::exists(f.out_dir() / "clip_wm.mp4"));
    EXPECT_TRUE(f.work_left().empty());

    // `image_path` still names the broken picture, but a text layer does not look at it.
    l.kind = "text";
    {
        test::IsolatedLookup env((f.d / "empty").string());
        test::ScopedEnv probe("VANTREL_FFPROBE", test::system_program("ffprobe").string());
        EXPECT_EQ(error_of([&] { render_add_watermarks(f.state, {l}, nullptr); }), "FFmpeg was not found");
        EXPECT_EQ(error_of([&] {
                      render_remove_watermark(f.state, f.removal(video, "blur", {{0, 0, 9, 9}}), nullptr);
                  }),
                  "FFmpeg was not found");
    }
    EXPECT_TRUE(f.work_left().empty());
    // The output folder is there although no render succeeded: `is_empty` throws for a missing
    // path. What must not remain is a file in it.
    EXPECT_TRUE(fs::is_empty(f.out_dir()));

    l.kind = "image";
    l.image_path = (f.d / "logo.gif").string();
    // The file exists, so the refusal is about its format.
    test::write_text(l.image_path, "GIF89a");
    EXPECT_EQ(error_of([&] { render_add_watermarks(f.state, {l}, nullptr); }), "不支持的图片格式");
}
