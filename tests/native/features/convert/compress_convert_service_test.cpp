/*
 * Exercises the compress and convert service from request checks to finished files. The first
 * tests pass requests from base_request and made-up probes from probe_of straight to the
 * validation, planning, naming and free space functions, and compare exact text or numbers. The
 * batch tests go through Batch, whose run() sends real clips and a recording sink through
 * process_compress_convert_batch. Where a test needs to control ffmpeg, it points VANTREL_FFMPEG
 * at another program before calling run(). Error and progress messages are compared as written, so
 * a change of wording in the service fails tests here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unistd.h>

#include "features/convert/compress_convert_service.h"
#include "features/convert/conversion_test_support.h"
#include "utils/file_helpers.h"

using namespace vantrel;
using vantrel::test::error_of;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Gives the tests a request that passes validation, so that a test changes just the fields it is
// about. The two brace lists fill the option structs by position: method, target MB, kbps and CRF,
// or format, two encoders and quality, then resolution mode, custom width and height, frame rate
// mode and custom fps. Reordering the struct fields would shift these values without a change
// here.
CompressConvertBatchRequest base_request(const std::string& out = "/tmp/out") {
    CompressConvertBatchRequest r;
    r.job_id = "batch-1";
    r.mode = "compress";
    r.input_paths = {"/v/a.mp4"};
    r.output_dir = out;
    r.output_suffix = "_compressed";
    r.overwrite = false;
    r.concurrency = 1;
    r.compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    r.conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    return r;
}

// Describes a source without touching a file. The duration matters most: bit rates for a target
// size and the free space estimate are worked out from it, and the default of 60000 ms keeps those
// sums easy to follow.
sidecar::VideoProbe probe_of(int64_t w, int64_t h, int64_t ms = 60000, double fps = 30) {
    sidecar::VideoProbe p;
    p.width = w;
    p.height = h;
    p.duration_ms = ms;
    p.fps = fps;
    p.video_codec = "h264";
    p.audio_codec = "aac";
    p.has_audio = true;
    return p;
}

} // namespace

// Runs a table of single changes against a valid request. The validator returns an optional error
// text, so value_or("ok") lets passing and failing rows share one string comparison. Rows with
// several faults pin which rule is reported first.
TEST(CompressValidation, RulesInOrder) {
    test::TempDir d;
    test::write_text(d / "file", "x");
    struct Case {
        const char* what;
        std::function<void(CompressConvertBatchRequest&)> change;
        std::string expected;
    };
    const std::string crf = "CRF 必须在 0 到 51 之间", kbps = "目标视频码率必须在 100 到 80000 kbps 之间",
                      size = "目标大小必须在 0.5MB 到 102400MB 之间", res = "自定义分辨率必须在 120 到 7680 像素之间",
                      fps = "自定义帧率必须在 1 到 120 fps 之间",
                      opus = "MOV 和 AVI 格式不支持 Opus 音频，请选择其他音频编码";
    // Adapts a change of the conversion options to the signature the table needs. It also switches
    // the mode, without which the conversion options would go unchecked and each bad value would
    // come back as "ok".
    auto convert = [](auto f) {
        return [f](CompressConvertBatchRequest& r) {
            r.mode = "convert";
            f(r.conversion);
        };
    };
    // Limits come in pairs, with the last accepted value next to the first refused one. The 201
    // inputs are one path repeated and are still refused, so the limit counts list entries before
    // duplicates are removed.
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, "ok"},
        {"blank job beats everything",
         [](auto& r) {
             // Breaks three rules at once. The blank id is the one reported, which also shows that
             // a job id made of spaces counts as empty.
             r.job_id = "  ";
             r.input_paths.clear();
             r.concurrency = 0;
         },
         "批量任务 ID 不能为空"},
        {"no inputs", [](auto& r) { r.input_paths.clear(); }, "请先导入至少一个视频文件"},
        {"200 inputs", [](auto& r) { r.input_paths.assign(200, "/same.mp4"); }, "ok"},
        {"201 inputs", [](auto& r) { r.input_paths.assign(201, "/same.mp4"); }, "单次最多处理 200 个视频文件"},
        {"concurrency 0", [](auto& r) { r.concurrency = 0; }, "并发数必须在 1 到 4 之间"},
        {"concurrency 4", [](auto& r) { r.concurrency = 4; }, "ok"},
        {"concurrency 5", [](auto& r) { r.concurrency = 5; }, "并发数必须在 1 到 4 之间"},
        {"relative folder", [](auto& r) { r.output_dir = "out"; }, "输出目录必须是绝对路径"},
        {"folder is a file", [&](auto& r) { r.output_dir = (d / "file").string(); }, "输出目录不是有效文件夹"},
        {"mode case", [](auto& r) { r.mode = "Compress"; }, "未知处理模式"},
        {"crf 51", [](auto& r) { r.compression.crf = 51; }, "ok"},
        {"crf 52", [](auto& r) { r.compression.crf = 52; }, crf},
        {"crf -1", [](auto& r) { r.compression.crf = -1; }, crf},
        {"unused fields unchecked",
         [](auto& r) {
             // Both zeros lie below the minimum of their own method, yet the request passes
             // because its method is still "quality" and only the CRF is looked at.
             r.compression.target_size_mb = 0;
             r.compression.video_bitrate_kbps = 0;
         },
         "ok"},
        {"bitrate 100",
         [](auto& r) {
             r.compression.method = "bitrate";
             r.compression.video_bitrate_kbps = 100;
         },
         "ok"},
        {"bitrate 80000",
         [](auto& r) {
             r.compression.method = "bitrate";
             r.compression.video_bitrate_kbps = 80000;
         },
         "ok"},
        {"bitrate 99",
         [](auto& r) {
             r.compression.method = "bitrate";
             r.compression.video_bitrate_kbps = 99;
         },
         kbps},
        {"bitrate 80001",
         [](auto& r) {
             r.compression.method = "bitrate";
             r.compression.video_bitrate_kbps = 80001;
         },
         kbps},
        {"size 0.5",
         [](auto& r) {
             r.compression.method = "target_size";
             r.compression.target_size_mb = 0.5;
         },
         "ok"},
        {"size 102400",
         [](auto& r) {
             r.compression.method = "target_size";
             r.compression.target_size_mb = 102400;
         },
         "ok"},
        {"size 0.4",
         [](auto& r) {
             r.compression.method = "target_size";
             r.compression.target_size_mb = 0.4;
         },
         size},
        {"size NaN",
         [](auto& r) {
             r.compression.method = "target_size";
             // Comparisons with NaN are false, so a check written as "below 0.5 or above 102400"
             // would let it through. This row demands that it is refused like a size out of range.
             r.compression.target_size_mb = std::nan("");
         },
         size},
        {"unknown method", [](auto& r) { r.compression.method = "fast"; }, "未知压缩方式"},
        {"720p spelled wrong", [](auto& r) { r.compression.resolution_mode = "720p"; }, "未知分辨率设置"},
        {"custom 119",
         [](auto& r) {
             r.compression.resolution_mode = "custom";
             // The height stays at a valid 720, so one side out of range is enough to refuse the
             // pair.
             r.compression.custom_width = 119;
         },
         res},
        {"custom 7680²",
         [](auto& r) {
             r.compression.resolution_mode = "custom";
             r.compression.custom_width = 7680;
             r.compression.custom_height = 7680;
         },
         "ok"},
        {"resolution before fps",
         [](auto& r) {
             // The height and the frame rate mode are both invalid here; the resolution message
             // has to win.
             r.compression.resolution_mode = "custom";
             r.compression.custom_height = 1;
             r.compression.frame_rate_mode = "x";
         },
         res},
        {"fps 0.5",
         [](auto& r) {
             r.compression.frame_rate_mode = "custom";
             r.compression.custom_fps = 0.5;
         },
         fps},
        {"fps 120",
         [](auto& r) {
             r.compression.frame_rate_mode = "custom";
             r.compression.custom_fps = 120;
         },
         "ok"},
        {"original ignores fps", [](auto& r) { r.compression.custom_fps = 0; }, "ok"},
        {"unknown fps mode", [](auto& r) { r.compression.frame_rate_mode = "fps60"; }, "未知帧率设置"},
        {"compress ignores conversion", [](auto& r) { r.conversion.output_format = "flv"; }, "ok"},
        {"convert ignores compression", convert([](auto&) {}), "ok"},
        {"flv", convert([](auto& c) { c.output_format = "flv"; }), "不支持的输出格式"},
        {"gif with vp9", convert([](auto& c) {
             c.output_format = "gif";
             c.video_encoder = "vp9";
         }),
         "不支持的视频编码器"},
        {"audio flac", convert([](auto& c) { c.audio_encoder = "flac"; }), "不支持的音频编码器"},
        {"quality ultra", convert([](auto& c) { c.quality = "ultra"; }), "不支持的画质等级"},
        {"mov opus", convert([](auto& c) {
             c.output_format = "mov";
             c.audio_encoder = "opus";
         }),
         opus},
        {"avi opus", convert([](auto& c) {
             c.output_format = "avi";
             c.audio_encoder = "opus";
         }),
         opus},
        {"opus before quality", convert([](auto& c) {
             // Together with the next row this fixes the order of the conversion rules: video
             // encoder first, then the ban on Opus in MOV and AVI, then quality.
             c.output_format = "avi";
             c.audio_encoder = "opus";
             c.quality = "x";
         }),
         opus},
        {"encoder before opus", convert([](auto& c) {
             c.output_format = "avi";
             c.audio_encoder = "opus";
             c.video_encoder = "x";
         }),
         "不支持的视频编码器"},
        {"mkv opus", convert([](auto& c) {
             c.output_format = "mkv";
             c.audio_encoder = "opus";
         }),
         "ok"},
        {"webm opus", convert([](auto& c) {
             c.output_format = "webm";
             c.audio_encoder = "opus";
         }),
         "ok"},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh request, so changes do not add up. Neither "new" nor "out"
        // exists below the temporary folder, which means a missing output folder is accepted,
        // while a path that is a regular file is not.
        CompressConvertBatchRequest r = base_request((d / "new" / "out").string());
        c.change(r);
        EXPECT_EQ(validate_compress_batch_request(r).value_or("ok"), c.expected) << c.what;
    }
}

// Checks how the three inputs of a plan, the request, the probe and the source size in bytes, turn
// into encoder options.
TEST(CompressPlan, CompressionMethods) {
    CompressConvertBatchRequest r = base_request();
    CompressFfmpegPlan q = build_compress_args(r, probe_of(640, 360), 50 << 20);
    EXPECT_EQ(q.video_options, (Args{"-preset", "veryfast", "-crf", "23", "-max_muxing_queue_size", "1024"}));
    EXPECT_EQ(q.audio_options, (Args{"-b:a", "128k"}));
    EXPECT_EQ(q.ffmpeg_video_encoder, "libx264");
    EXPECT_EQ(q.ffmpeg_audio_encoder, "aac");
    EXPECT_FALSE(q.filter);
    EXPECT_FALSE(q.size_limit_bytes);
    EXPECT_EQ(q.extension, "mp4");
    // The request and probe are the same as above and only the source size is now 0, which drops
    // the muxing queue option.
    EXPECT_EQ(build_compress_args(r, probe_of(640, 360), 0).video_options, (Args{"-preset", "veryfast", "-crf", "23"}));

    r.compression.method = "target_size";
    // The expected rate agrees with 10 MB as 81920 kbit, of which 90% over 60 s is 1228.8 kbps,
    // less 128 for audio, cut to 1100. The peak is 1.2 times that and the buffer twice that. The
    // size limit is the full 10 * 1048576 bytes, without the 10% margin.
    CompressFfmpegPlan t = build_compress_args(r, probe_of(640, 360, 60000), 1);
    EXPECT_EQ(t.video_options,
              (Args{"-preset", "veryfast", "-b:v", "1100k", "-maxrate", "1320k", "-bufsize", "2200k"}));
    EXPECT_EQ(t.size_limit_bytes, 10485760u);
    // A 400 ms clip is reckoned as one second: 73728 - 128 = 73600. Dividing by 0.4 s would give a
    // far higher rate. Index 3 is the value after -b:v, behind the two preset entries.
    EXPECT_EQ(build_compress_args(r, probe_of(640, 360, 400), 1).video_options[3], "73600k");
    r.compression.target_size_mb = 1;
    // 1 MB over 120 s leaves about 61 kbps, less than the audio alone takes, so the video rate
    // stops at a floor of 160k instead of going negative.
    EXPECT_EQ(build_compress_args(r, probe_of(640, 360, 120000), 1).video_options[3], "160k");

    EXPECT_EQ(bitrate_limit_args(1000), (Args{"-b:v", "1000k", "-maxrate", "1200k", "-bufsize", "2000k"}));
    // 833 * 1.2 is 999.6, so the peak rate has to be rounded, as cutting it off would give 999k.
    // Here index 3 is the value after -maxrate, since this list has no preset in front.
    EXPECT_EQ(bitrate_limit_args(833)[3], "1000k");
}

TEST(CompressPlan, ConversionFormats) {
    CompressConvertBatchRequest r = base_request();
    r.mode = "convert";
    // With "copy" the audio stream is passed on as it is, so a bit rate option would have nothing
    // to act on and the audio options must be empty.
    r.conversion = {"mkv", "h265", "copy", "draft", "original", 1280, 720, "original", 30};
    CompressFfmpegPlan mkv = build_compress_args(r, probe_of(640, 360), 1);
    EXPECT_EQ(mkv.ffmpeg_video_encoder, "libx265");
    EXPECT_EQ(mkv.video_options, (Args{"-crf", "32", "-preset", "veryfast"}));
    EXPECT_EQ(mkv.ffmpeg_audio_encoder, "copy");
    EXPECT_TRUE(mkv.audio_options.empty());
    EXPECT_EQ(mkv.extension, "mkv");

    // The request asks for h264 and aac, which WebM does not carry, so the plan replaces them with
    // VP9 and Opus. In libvpx-vp9 the CRF sets constant quality only together with a bit rate of
    // 0, hence the extra -b:v.
    r.conversion = {"webm", "h264", "aac", "high", "original", 1280, 720, "original", 30};
    CompressFfmpegPlan webm = build_compress_args(r, probe_of(640, 360), 1);
    EXPECT_EQ(webm.ffmpeg_video_encoder, "libvpx-vp9");
    EXPECT_EQ(webm.video_options, (Args{"-crf", "28", "-b:v", "0", "-preset", "veryfast"}));
    EXPECT_EQ(webm.ffmpeg_audio_encoder, "libopus");
    EXPECT_EQ(webm.audio_options, (Args{"-b:a", "128k"}));
    // Choosing "none" leaves the audio encoder unset, which is different from the "copy" case
    // above, where an encoder name is present.
    r.conversion.audio_encoder = "none";
    EXPECT_FALSE(build_compress_args(r, probe_of(640, 360), 1).ffmpeg_audio_encoder);

    r.conversion = {"gif", "h264", "aac", "high", "p720", 1280, 720, "original", 30};
    EXPECT_EQ(*build_compress_args(r, probe_of(1920, 1080, 1000, 60), 1).filter,
              "[0:v]fps=20.000,scale=-2:720,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer:bayer_scale="
              "5[gif]");
    // For a portrait source the 720 applies to the width, the shorter side, and the height follows
    // from the aspect ratio as an even number. The 60 fps source is held to 20 in both
    // orientations.
    EXPECT_EQ(build_compress_args(r, probe_of(1080, 1920, 1000, 60), 1).filter->substr(0, 52),
              "[0:v]fps=20.000,scale=720:-2:flags=lanczos,split[s0]");
    // A custom rate of 2 is raised to 5, the lower end for GIF. Comparing 15 characters covers the
    // filter up to and including the comma after the rate.
    r.conversion.frame_rate_mode = "custom";
    r.conversion.custom_fps = 2;
    EXPECT_EQ(build_compress_args(r, probe_of(640, 360), 1).filter->substr(0, 15), "[0:v]fps=5.000,");
    // Three decimals with a point whatever the locale.
    EXPECT_EQ(*build_video_filter_chain(640, 360, "custom", 1281, 721, "custom", 29.97),
              "scale=1280:720,fps=29.970,format=yuv420p");
    // The custom size of 0x0 and custom rate of 0 are ignored, since neither mode is "custom". A
    // preset rate is written as a plain 24, without the three decimals.
    EXPECT_EQ(*build_video_filter_chain(640, 360, "original", 0, 0, "fps24", 0), "fps=24,format=yuv420p");
}

// Pins the whole argument list, because ffmpeg applies options by position: those before -i belong
// to the input and those after it to the output file named last. The question mark in 0:a? lets a
// video without sound pass, and -progress pipe:1 sends progress to standard output.
TEST(CompressPlan, ExactCommandLine) {
    CompressConvertBatchRequest r = base_request();
    r.compression.resolution_mode = "p720";
    r.compression.frame_rate_mode = "fps30";
    CompressFfmpegPlan p = build_compress_args(r, probe_of(1920, 1080), 1000);
    EXPECT_EQ(compress_ffmpeg_args(p, "/v/a.mp4", "/o/.t.tmp.mp4"), (Args{"-y",
                                                                          "-hide_banner",
                                                                          "-loglevel",
                                                                          "error",
                                                                          "-nostats",
                                                                          "-i",
                                                                          "/v/a.mp4",
                                                                          "-map",
                                                                          "0:v:0",
                                                                          "-map",
                                                                          "0:a?",
                                                                          "-vf",
                                                                          "scale=-2:720,fps=30,format=yuv420p",
                                                                          "-c:v",
                                                                          "libx264",
                                                                          "-preset",
                                                                          "veryfast",
                                                                          "-crf",
                                                                          "23",
                                                                          "-max_muxing_queue_size",
                                                                          "1024",
                                                                          "-c:a",
                                                                          "aac",
                                                                          "-b:a",
                                                                          "128k",
                                                                          "-movflags",
                                                                          "+faststart",
                                                                          "-pix_fmt",
                                                                          "yuv420p",
                                                                          "-progress",
                                                                          "pipe:1",
                                                                          "/o/.t.tmp.mp4"}));
    r.mode = "convert";
    r.conversion.output_format = "gif";
    Args gif = compress_ffmpeg_args(build_compress_args(r, probe_of(640, 360), 1), "/v/a.mp4", "/o/t.gif");
    // A GIF has no audio and sets its own pixel format through the palette filter, so none of
    // these options may appear. Even -an is left out.
    for (const char* absent : {"-c:a", "-an", "-movflags", "-pix_fmt"})
        EXPECT_EQ(std::count(gif.begin(), gif.end(), absent), 0) << absent;
}

// Covers how an output name is put together from the input stem and suffix, and how a taken name
// is avoided.
TEST(CompressOutputPath, SuffixesAndNumbering) {
    test::TempDir d;
    // Returns just the file name. The folder really exists and starts out empty, so the first
    // names are free and numbering begins only once files are written below.
    auto name = [&](const std::string& input, const std::string& suffix, bool overwrite = false) {
        return compress_output_path(input, d.path(), suffix, "mp4", overwrite).filename().string();
    };
    EXPECT_EQ(name("/in/clip.mov", "_compressed"), "clip_compressed.mp4");
    // A suffix without a separator gets an underscore in front, while one that brings its own dash
    // keeps it. A suffix of blanks adds nothing.
    EXPECT_EQ(name("/in/clip.mov", "small"), "clip_small.mp4");
    EXPECT_EQ(name("/in/clip.mov", "-small"), "clip-small.mp4");
    EXPECT_EQ(name("/in/clip.mov", "  "), "clip.mp4");
    EXPECT_EQ(name("/in/clip.mov", "?"), "clip_.mp4");
    EXPECT_EQ(name("/in/clip.mov", ". "), "clip_.mp4");
    EXPECT_EQ(name("/in/视频.MP4", "_compressed"), "视频_compressed.mp4");
    // The plain name and number 001 are both taken, so the search goes on to 002. With overwrite
    // allowed, the plain name is returned although it exists.
    test::write_text(d / "clip_compressed.mp4", "x");
    test::write_text(d / "clip_compressed_001.mp4", "x");
    EXPECT_EQ(name("/in/clip.mov", "_compressed"), "clip_compressed_002.mp4");
    EXPECT_EQ(name("/in/clip.mov", "_compressed", true), "clip_compressed.mp4");
    // A long input name gives way to the suffix, also when replacing is allowed.
    std::string stem;
    // The character takes 3 bytes in UTF-8, so the stem has 249 bytes. "_compressed.mp4" needs 15
    // of the usual 255 bytes for a file name, which leaves 240, or 80 whole characters, so the cut
    // does not split one.
    for (int i = 0; i < 83; ++i) stem += "中";
    const std::string replaced = name("/in/" + stem + ".mp4", "_compressed", true);
    EXPECT_EQ(replaced, stem.substr(0, 240) + "_compressed.mp4");

    // Spellings of one file are one input.
    test::write_text(d / "v" / "a.mp4", "");
    const std::string v = (d / "v").native();
    // Blank entries vanish and the first spelling of each file is the one kept, unchanged. The two
    // /gone paths name no existing file, so the comparison also has to work on the path text
    // alone.
    EXPECT_EQ(
        dedupe_compress_inputs({v + "//a.mp4", " ", v + "/./a.mp4", v + "/a.mp4", "/gone/./b.mp4", "/gone/b.mp4"}),
        (std::vector<std::string>{v + "//a.mp4", "/gone/./b.mp4"}));
}

// Checks the space estimate with made-up amounts of free space, passed in as a function in place
// of asking the disk.
TEST(CompressFreeSpace, EstimateAndSizes) {
    CompressConvertBatchRequest r = base_request();
    r.compression.method = "bitrate";
    CompressWorkItem item;
    item.probe = probe_of(640, 360, 60000);
    item.original_size = 1;
    // In bitrate mode the estimate comes from rate and duration: 1200 + 128 kbps over 60 s is
    // 9960000 bytes, plus a reserve of 128 MB. The source size of 1 byte has no part in it.
    // Exactly this amount is enough and one byte less is not.
    const uint64_t need = 9960000 + 134217728;
    auto offering = [](uint64_t bytes) { return [bytes](const fs::path&) { return std::optional<uint64_t>(bytes); }; };
    EXPECT_EQ(error_of([&] { check_free_space("/o", r, {item}, offering(need)); }), "<no error>");
    EXPECT_EQ(error_of([&] { check_free_space("/o", r, {item}, offering(need - 1)); }),
              "输出目录剩余空间不足，预计至少需要 " + format_byte_size(need) + "，当前可用 " +
                  format_byte_size(need - 1));
    // If the free space cannot be found out, the batch goes on instead of being refused.
    EXPECT_EQ(error_of([&] { check_free_space("/o", r, {item}, [](const fs::path&) { return std::nullopt; }); }),
              "<no error>");

    r.compression.method = "quality";
    // In quality mode the estimate follows the source size. Three files of 100 MB come to 353.0
    // MB, which is 75% of 300 plus the reserve of 128, so the files are added up but the reserve
    // counts once. 126353408 bytes are exactly 120.5 MB.
    item.original_size = 100 * 1024 * 1024;
    EXPECT_EQ(error_of([&] {
                  check_free_space("/o", r, {item, item, item}, offering(126353408));
              }),
              "输出目录剩余空间不足，预计至少需要 353.0 MB，当前可用 120.5 MB");

    // Units change at powers of 1024. Bytes carry no decimals, KB and MB one, and GB two.
    EXPECT_EQ(format_byte_size(1023), "1023 B");
    EXPECT_EQ(format_byte_size(1024), "1.0 KB");
    EXPECT_EQ(format_byte_size(1048576), "1.0 MB");
    EXPECT_EQ(format_byte_size(1073741824), "1.00 GB");
}

// Probes a mixed list and checks that a bad entry ends up in failed with its reason without
// stopping the rest.
TEST(CompressProbe, ListsAndReasons) {
    test::TempDir d;
    fs::path clip = test::make_video_clip(d / "v" / "clip.mkv");
    fs::path lower = test::make_video_clip(d / "v" / "a.mp4");
    fs::path upper = test::make_video_clip(d / "v" / "A.mp4");
    fs::create_directories(d / "v" / "x.mp4");
    test::write_text(d / "v" / "notes.txt", "x");
    fs::path audio_only = test::make_clip(d / "v" / "sound.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    // An empty list is an error, but a list holding only blanks is not and gives two empty lists.
    EXPECT_EQ(error_of([&] { probe_compress_convert_videos({}, d / "root"); }), "请先选择至少一个视频文件");
    EXPECT_EQ(write_compress_convert_probe_list(probe_compress_convert_videos({"   "}, d / "root")),
              "{\"videos\":[],\"failed\":[]}");

    // Nine paths give three videos and five failures, as the second mention of a.mp4 is dropped.
    // Both lists keep the input order, which the indexes below depend on. The folder named x.mp4
    // is reported as not existing, while the missing gone.mp4 gives an io error.
    CompressConvertProbeList l = probe_compress_convert_videos(
        {clip.string(), "clip.mp4", (d / "v" / "x.mp4").string(), (d / "v" / "notes.txt").string(),
         (d / "v" / "gone.mp4").string(), audio_only.string(), lower.string(), upper.string(), lower.string()},
        d / "root");
    ASSERT_EQ(l.videos.size(), 3u);
    EXPECT_EQ(l.videos[0].file_path, clip.string());
    EXPECT_EQ(l.videos[0].file_name, "clip.mkv");
    EXPECT_EQ(l.videos[0].suggested_output_dir, (d / "v").string());
    EXPECT_EQ(l.videos[0].file_size, int64_t(fs::file_size(clip)));
    EXPECT_EQ(l.videos[0].width, 160);
    EXPECT_TRUE(l.videos[0].has_audio);
    // Names differing only in case are two files here.
    EXPECT_EQ(l.videos[1].file_name, "a.mp4");
    EXPECT_EQ(l.videos[2].file_name, "A.mp4");
    ASSERT_EQ(l.failed.size(), 5u);
    EXPECT_EQ(l.failed[0].reason, "文件路径必须是绝对路径");
    EXPECT_EQ(l.failed[1].reason, "文件不存在");
    EXPECT_EQ(l.failed[2].reason, "不支持的视频格式");
    EXPECT_EQ(l.failed[3].reason.rfind("io error: ", 0), 0u);
    EXPECT_EQ(l.failed[4].reason, "没有检测到视频流");
}

namespace {

// Holds what one batch run needs: folders, request and recorded events. The temporary folder is
// declared first because the constructor and the other methods build their paths from it.
struct Batch {
    test::TempDir d;
    test::RecordingSink sink;
    CompressConvertBatchRequest request;
    Batch() {
        request = base_request((d / "out").string());
        // The default input does not exist on disk, so it is removed and each test adds its own
        // clips.
        request.input_paths.clear();
    }
    // Makes a clip in the input folder and appends it to the request, so the order of the calls is
    // the order of the inputs.
    fs::path clip(const std::string& name, double seconds = 1) {
        fs::path p = test::make_video_clip(d / "in" / name, seconds);
        request.input_paths.push_back(p.string());
        return p;
    }
    // Reads the request as it stands at the call, so a test can change it and run again in the
    // same folders.
    CompressConvertBatchResult run() { return process_compress_convert_batch(request, d / "root", &sink); }
    std::vector<nlohmann::json> events() { return sink.payloads(kCompressProgressEvent); }
};

} // namespace

// Mixes two real videos with a relative path, to show that one bad input is counted and reported
// while the others are still encoded.
TEST(CompressBatch, CompressesTo720pAt30FpsAndSortsResults) {
    Batch b;
    fs::path big =
        test::make_clip(b.d / "in" / "z_big.mp4",
                        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    // This assignment replaces the whole list, so it has to come before clip(), which appends. The
    // input order is z_big, relative, a_small and differs from the sorted order of the results.
    b.request.input_paths = {big.string(), "relative.mp4"};
    b.clip("a_small.mp4");
    b.request.compression.resolution_mode = "p720";
    b.request.compression.frame_rate_mode = "fps30";
    CompressConvertBatchResult r = b.run();
    ASSERT_EQ(r.total, 3);
    EXPECT_EQ(r.completed, 2);
    EXPECT_EQ(r.failed, 1);
    // Sorted by path; the pre-check failure keeps the text it was sent as.
    EXPECT_EQ(r.results[0].input_path, (b.d / "in" / "a_small.mp4").string());
    EXPECT_EQ(r.results[1].input_path, big.string());
    EXPECT_EQ(r.results[2].input_path, "relative.mp4");
    EXPECT_EQ(r.results[2].error_message, "文件路径必须是绝对路径");
    fs::path out = b.d / "out" / "z_big_compressed.mp4";
    EXPECT_EQ(r.results[1].output_path, out.string());
    EXPECT_EQ(r.results[1].output_size, int64_t(fs::file_size(out)));
    EXPECT_EQ(test::probe_entry(out, "width"), "1280");
    EXPECT_EQ(test::probe_entry(out, "height"), "720");
    EXPECT_EQ(test::probe_entry(out, "r_frame_rate"), "30/1");

    auto events = b.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["message"], "文件预检查失败");
    // A file that fails the check before the run is reported first, with index 0 and no progress.
    // Files that are processed count from 1.
    EXPECT_EQ(events[0]["file_index"], 0);
    EXPECT_EQ(events[0]["overall_progress"], 0);
    EXPECT_EQ(events.back()["overall_progress"], 100.0);
    // Temporary files have names starting with a dot, so none may be left once the batch has
    // ended.
    for (const auto& e : fs::directory_iterator(b.d / "out")) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST(CompressBatch, AFolderThatTakesNoFileIsRefusedBeforeFfmpegRuns) {
    // Permission bits do not hold root back, so the refusal could not be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    Batch b;
    b.clip("a.mp4");
    test::LockedOutputFolder out(b.request.output_dir, b.d / "bin");
    // The folder is named, not a temporary file of ours inside it.
    EXPECT_EQ(out.error_of([&] { b.run(); }), "输出目录无法写入：" + out.dir.string() + "（Permission denied）");
    EXPECT_TRUE(out.ffmpeg.runs().empty());
    EXPECT_TRUE(fs::is_empty(out.dir));
}

// Feeds a fixed progress report through a fake ffmpeg, so that each event of one file can be
// compared exactly.
TEST(CompressBatch, ProgressFollowsFfmpegsReportWithinTheVideo) {
    Batch b;
    b.request.input_paths = {test::make_video_clip(b.d / "in" / "clip.mp4", 2, "25", false).string()};
    test::write_text(b.d / "made.mp4", "made");
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG",
                           test::progress_ffmpeg(b.d / "bin", test::kSampleProgress, b.d / "made.mp4").string());
    CompressConvertBatchResult r = b.run();
    ASSERT_EQ(r.completed, 1) << r.results[0].error_message.value_or("");
    struct Step {
        double progress;
        std::string status, message;
    };
    // Whole milliseconds of the 2 s video, 98 for all of it, held within
    // 1..99; with one file the overall progress is the file's.
    const std::vector<Step> want = {{1, "processing", "开始处理"},  {1, "processing", "正在处理"},
                                    {1, "processing", "正在处理"},  {249 / 2000.0 * 98, "processing", "正在处理"},
                                    {99, "processing", "正在处理"}, {99, "processing", "正在写入文件"},
                                    {100, "completed", "处理完成"}};
    auto events = b.events();
    // Stops the test if the count differs, because the loop below indexes both lists by the same
    // number. Reaching 99 is not the end: writing the file is reported there too, and only
    // completion gives 100.
    ASSERT_EQ(events.size(), want.size()) << nlohmann::json(events).dump();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(events[i]["file_progress"].get<double>(), want[i].progress, 1e-9) << i;
        EXPECT_NEAR(events[i]["overall_progress"].get<double>(), want[i].progress, 1e-9) << i;
        EXPECT_EQ(events[i]["status"], want[i].status) << i;
        EXPECT_EQ(events[i]["message"], want[i].message) << i;
        EXPECT_EQ(events[i]["output_path"], (b.d / "out" / "clip_compressed.mp4").string()) << i;
        EXPECT_EQ(events[i]["file_index"], 1) << i;
    }
}

// The names are deliberately out of alphabetical order, so the test can tell processing order from
// the sorted order of the results.
TEST(CompressBatch, ConcurrencyOneRunsFilesStrictlyInOrder) {
    Batch b;
    for (const char* n : {"c.mp4", "a.mp4", "b.mp4"}) b.clip(n);
    CompressConvertBatchResult r = b.run();
    EXPECT_EQ(r.completed, 3);
    // Each file starts only after the one before it in the list has ended.
    std::vector<std::string> order;
    std::string running;
    for (const auto& e : b.events()) {
        std::string input = e["input_path"];
        if (e["message"] == "开始处理") {
            EXPECT_EQ(running, "") << input << " started while " << running << " ran";
            running = input;
            order.push_back(fs::path(input).filename().string());
        } else if (e["status"] != "processing") {
            // A status other than "processing" ends a file. It must belong to the one that is
            // running, and clearing the name allows the next start.
            EXPECT_EQ(running, input);
            running.clear();
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c.mp4", "a.mp4", "b.mp4"}));
}

TEST(CompressBatch, ConcurrencyFourRunsFourAtOnce) {
    Batch b;
    for (const char* n : {"1.mp4", "2.mp4", "3.mp4", "4.mp4"}) b.clip(n);
    // Each fake run goes on only once four have started (else it fails "alone").
    test::FakeProgram fake(b.d / "bin", "ffmpeg");
    fake.answer("default", "").together("default", 4);
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", fake.path().string());
    b.request.concurrency = 4;
    CompressConvertBatchResult r = b.run();
    ASSERT_EQ(r.results.size(), 4u);
    // The message is read on each result, so all four files are expected to fail after the fake
    // has run. What counts is that none of them reports having run alone.
    for (const auto& f : r.results) EXPECT_EQ(f.error_message->find("alone"), std::string::npos) << *f.error_message;
    EXPECT_EQ(fake.runs().size(), 4u);
}

TEST(CompressBatch, FreeSpaceShortfallStopsTheBatch) {
    Batch b;
    b.clip("a.mp4");
    auto r = [&] {
        process_compress_convert_batch(b.request, b.d / "root", &b.sink,
                                       [](const fs::path&) { return std::optional<uint64_t>(1000); });
    };
    // The short clip adds too little to show, so the estimate is the bare reserve of 128.0 MB. The
    // empty sink below shows that the refusal comes before any progress event.
    EXPECT_EQ(error_of(r).rfind("输出目录剩余空间不足，预计至少需要 128.0 MB，当前可用 1000 B", 0), 0u) << error_of(r);
    EXPECT_TRUE(b.sink.events().empty());
}

TEST(CompressBatch, FinishedFileNeverReplacesOneMadeMeanwhileUnlessAllowed) {
    Batch b;
    b.clip("a.mp4");
    fs::path final_path = b.d / "out" / "a_compressed.mp4";
    fs::create_directories(b.d / "bin");
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG",
                           test::wrapped_ffmpeg(b.d / "bin", "echo theirs > '" + final_path.string() + "'").string());
    // The output name is free when the batch picks it, and the wrapped ffmpeg then creates a file
    // there during the run. The conflict can therefore only be noticed when the finished file is
    // moved into place. The foreign file must survive, and nothing else may remain beside it.
    CompressConvertBatchResult r = b.run();
    EXPECT_EQ(r.results[0].error_message, "输出文件已存在，请修改后缀或启用覆盖同名输出文件");
    EXPECT_EQ(test::read_text(final_path), "theirs\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(b.d / "out"), fs::directory_iterator()), 1);

    // The wrapper is still active and writes its text again, so this run shows the encoded video
    // replacing a file made meanwhile.
    b.request.overwrite = true;
    r = b.run();
    EXPECT_EQ(r.results[0].status, "completed");
    EXPECT_EQ(test::probe_entry(final_path, "codec_name"), "h264");
}

TEST(CompressBatch, OutputThatIsTheSourceFailsAndKeepsIt) {
    Batch b;
    b.request.output_dir = (b.d / "in").string();
    fs::path src = b.clip("a.mp4");
    std::string before = test::read_text(src);
    // An empty suffix, the source folder as output and permission to overwrite together lead back
    // to a.mp4 itself. Without overwrite a numbered name would be chosen instead.
    b.request.output_suffix = "";
    b.request.overwrite = true;
    CompressConvertBatchResult r = b.run();
    EXPECT_EQ(r.results[0].error_message, "输出文件与源文件相同，请修改后缀或输出目录");
    EXPECT_EQ(test::read_text(src), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(b.d / "in"), fs::directory_iterator()), 1);
}

TEST(CompressBatch, TargetSizeThatCutsTheVideoShortFails) {
    Batch b;
    // Noise keeps the encoder at its bit rate, so 0.5 MB holds only part of 20 s.
    fs::path noisy = test::make_clip(b.d / "in" / "noisy.mp4",
                                     {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=20,noise=alls=80:allf=t", "-f",
                                      "lavfi", "-i", "sine=d=20", "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                                      "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    b.request.input_paths = {noisy.string()};
    b.request.compression.method = "target_size";
    // 0.5 MB over 20 s is too little for the 160k video floor, and with 128k audio the stream
    // needs about 720000 bytes against a limit of 524288. ffmpeg stops at the limit, and the
    // shortened file must be reported and removed instead of kept as a success.
    b.request.compression.target_size_mb = 0.5;
    CompressConvertBatchResult r = b.run();
    EXPECT_EQ(r.results[0].status, "failed");
    EXPECT_EQ(r.results[0].error_message, "输出文件达到目标大小上限被截断，请增大目标大小");
    EXPECT_TRUE(fs::is_empty(b.d / "out"));

    // A target that holds the whole video passes.
    b.request.compression.target_size_mb = 20;
    EXPECT_EQ(b.run().results[0].status, "completed");
}

TEST(CompressBatch, ConvertsToWebmAndGif) {
    Batch b;
    b.clip("a.mp4");
    b.request.mode = "convert";
    b.request.output_suffix = "_converted";
    // The encoders in the request stay h264 and aac, so the vp9 found below proves that the change
    // of codec reaches the real ffmpeg run.
    b.request.conversion.output_format = "webm";
    CompressConvertBatchResult r = b.run();
    ASSERT_EQ(r.results[0].status, "completed") << *r.results[0].error_message;
    fs::path webm = b.d / "out" / "a_converted.webm";
    EXPECT_EQ(test::probe_entry(webm, "codec_name"), "vp9");

    b.request.conversion.output_format = "gif";
    r = b.run();
    ASSERT_EQ(r.results[0].status, "completed") << *r.results[0].error_message;
    EXPECT_EQ(test::probe_entry(b.d / "out" / "a_converted.gif", "codec_name"), "gif");
}
