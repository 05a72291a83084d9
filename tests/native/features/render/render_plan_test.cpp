/*
 * Follows a plan from its check to the ffmpeg command line. Validation compares the plan with the
 * project and the files on disk and yields a list of clips; the graph builder turns these into
 * filter text, with a transition picked for each pair of neighbours; the command builder adds
 * inputs, encoder and quality arguments around that text. Input numbers tie the steps together,
 * since a label such as [4:a] is right only if the fifth -i is the file meant. The commands are
 * built and compared but not run, so empty files can stand for music and pictures.
 */
#include "features/render/render_plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "features/render/render_graph.h"
#include "features/render/render_test_support.h"
#include "support/errors.h"

using namespace vantrel;
using namespace vantrel::render;
namespace fs = std::filesystem;

namespace {

// Gives the refusal's text, or "<no error>" when the plan is accepted.
std::string check(const test::RenderFixture& f) {
    return test::error_of([&] { validate_plan_for_render(f.s, f.plan); });
}

// A fixed-length group "G" of two materials of 2500 and 10000 ms, planned with the longer one.
void fixed_length_group(test::RenderFixture& f, std::optional<int64_t> length, int64_t trim = 0) {
    f.asset("short", 2500);
    f.asset("long", 10000);
    records::ShotGroup& g = f.group("g", "G");
    g.shot_duration_enabled = true;
    g.shot_duration_ms = length;
    // Both materials are linked to the group, so the shorter one limits the fixed length to 2500
    // ms although the plan uses the longer one. That keeps the length valid when another material
    // is picked.
    f.link("g", "short");
    f.link("g", "long");
    f.shot("g", "long", trim);
}

} // namespace

// The messages reach the user, and a plan with several faults must report the first in a fixed
// order, so the exact text is compared. Each case starts from a new fixture and spoils one thing,
// or two where the order is the point.
TEST(ValidatePlanForRender, RefusesWithTheFirstFailingCheckInOrder) {
    struct Case {
        const char* name;
        std::function<void(test::RenderFixture&)> make;
        std::string message; // "" when accepted
    };
    // The returned function is run later, in the loop, so it holds its own copies of the segments
    // and the total. A total of 3600 against segments of 2000 and 1500 is refused because they add
    // up to 3500.
    auto voice = [](std::vector<std::pair<std::string, int64_t>> segs, std::optional<int64_t> total = {}) {
        return [segs, total](test::RenderFixture& f) {
            f.group("v", "V");
            f.voice_shot("v", segs, total);
        };
    };
    // The rule about a short tail concerns shots with several segments: 400 ms is refused after
    // two others, but a lone segment of 400 ms passes.
    const std::vector<Case> cases = {
        {"group missing before material missing",
         [](auto& f) {
             // Neither the group nor the material exists, and the group is reported. Its name can
             // come only from the shot, as there is no group to ask.
             auto& sh = f.shot("gone", "nothing");
             sh.shot_group_name = "旧镜头";
         },
         "组合计划引用了不存在的镜头：旧镜头"},
        {"material missing",
         [](auto& f) {
             f.group("g");
             f.shot("g", "nothing");
         },
         "组合计划引用了不存在的素材：nothing.mp4"},
        {"material file missing, voice-over shot too",
         [](auto& f) {
             f.group("v", "V");
             f.voice_shot("v", {{"a", 1000}});
             fs::remove(f.s.assets[0].file_path);
         },
         "素材文件不存在：a.mp4"},
        {"voice-over file missing",
         [](auto& f) {
             f.group("v", "V");
             fs::remove(*f.voice_shot("v", {{"a", 1000}}).voiceover_path);
         },
         "镜头“V”的配音文件不存在"},
        {"segments do not add up", voice({{"a", 2000}, {"b", 1500}}, 3600),
         "镜头“V”的配音计划已失效，请重新生成组合计划"},
        {"voice-over length 0", voice({{"a", 2000}}, 0), "镜头“V”的配音计划已失效，请重新生成组合计划"},
        {"segment repeated", voice({{"a", 2000}, {"a", 1500}}), "镜头“V”的素材被重复使用，请重新生成组合计划"},
        {"segment material missing",
         [](auto& f) {
             f.group("v", "V");
             auto& sh = f.voice_shot("v", {{"a", 1000}, {"b", 1000}});
             // The segments carry their own asset ids, apart from the shot's, so they have to be
             // looked up one by one.
             sh.video_segments[1].asset_id = "gone";
         },
         "镜头“V”的计划素材已不存在"},
        {"segment link disabled",
         [](auto& f) {
             f.group("v", "V");
             f.voice_shot("v", {{"a", 1000}, {"b", 1000}});
             // A link switched off counts as removed, though the asset and its file are still
             // there.
             f.s.shot_asset_links[1].enabled = false;
         },
         "镜头“V”的计划素材已移除，请重新生成组合计划"},
        {"segment beyond its material",
         [](auto& f) {
             f.group("v", "V");
             // A slice of 1000 ms from 9500 would end at 10500 ms, past the end of the material.
             f.voice_shot("v", {{"a", 1000}}).video_segments[0].trim_start_ms = 9500;
         },
         "镜头“V”的计划素材时长无效"},
        {"segment window overflows",
         [](auto& f) {
             f.group("v", "V");
             auto& sh = f.voice_shot("v", {{"a", 1000}});
             // Start plus length does not fit in 64 bits here. The check has to notice that before
             // adding, because a sum wrapped to a negative number would look like an end inside
             // the material.
             sh.video_segments[0].trim_start_ms = INT64_MAX;
         },
         "镜头“V”的计划素材时长无效"},
        {"last of three segments 400 ms", voice({{"a", 2000}, {"b", 1500}, {"c", 400}}),
         "镜头“V”的末尾画面过短，请重新生成组合计划"},
        {"a single segment of 400 ms", voice({{"a", 400}}), ""},
        {"fixed length without usable materials",
         [](auto& f) {
             fixed_length_group(f, 2000);
             // Disabled links do not count as materials, so no shortest length can be found and
             // this message comes before the one about the length.
             for (auto& l : f.s.shot_asset_links) l.enabled = false;
         },
         "镜头“G”请先添加素材"},
        {"fixed length not set", [](auto& f) { fixed_length_group(f, std::nullopt); },
         "镜头“G”已开启镜头时长，但未设置有效时长"},
        {"fixed length above the shortest material", [](auto& f) { fixed_length_group(f, 3000); },
         "镜头“G”的镜头时长不能超过当前素材可用时长 2.500 秒"},
        {"fixed length 0", [](auto& f) { fixed_length_group(f, 0); },
         "镜头“G”的镜头时长不能超过当前素材可用时长 2.500 秒"},
        {"cut window beyond the material", [](auto& f) { fixed_length_group(f, 2000, 8500); },
         "镜头“G”的取材区间超出素材“long.mp4”的时长，请重新生成组合计划"},
        {"cut window at the end", [](auto& f) { fixed_length_group(f, 2000, 8000); }, ""},
    };
    // The last two cases stand on either side of the limit: 8500 + 2000 passes the 10000 ms of the
    // material, while 8000 + 2000 ends exactly on it and is accepted.
    for (const Case& c : cases) {
        test::RenderFixture f;
        c.make(f);
        EXPECT_EQ(check(f), c.message.empty() ? "<no error>" : c.message) << c.name;
    }
}

TEST(ValidatePlanForRender, MakesClipsOfTheirCutSpeedAndVolume) {
    struct Case {
        const char* name;
        int64_t material_ms;
        double speed;
        std::optional<int64_t> fixed_ms;
        int64_t trim_ms;
        double trim_s, source_s, output_s, clip_speed;
    };
    // Output length is source length divided by speed, with floors on both: a source of at least
    // 0.5 s and an output of at least 0.2 s. Speed is first held between 0.25 and 4, so 0.6 s at
    // speed 8 becomes 0.6 / 4 = 0.15 and is raised to 0.2, and 1.0 s at speed 0.1 becomes 1.0 /
    // 0.25 = 4.0.
    const Case cases[] = {
        {"a 300 ms material is cut for 500 ms", 300, 1.0, {}, 0, 0, 0.5, 0.5, 1.0},
        {"speed 8 is 4; 600 ms at 4 lasts 0.2 s", 600, 8.0, {}, 0, 0, 0.6, 0.2, 4.0},
        {"speed 0.1 is 0.25", 1000, 0.1, {}, 0, 0, 1.0, 4.0, 0.25},
        {"without a fixed length the plan's trim is ignored", 10000, 1.0, {}, 4000, 0, 10.0, 10.0, 1.0},
        {"a fixed length cuts from the trim", 10000, 2.0, 3000, 7000, 7.0, 3.0, 1.5, 2.0},
    };
    for (const Case& c : cases) {
        test::RenderFixture f;
        records::ShotGroup& g = f.simple_shot("a", c.material_ms);
        g.speed = c.speed;
        // The length takes effect together with its switch, so both are set.
        if (c.fixed_ms) {
            g.shot_duration_enabled = true;
            g.shot_duration_ms = c.fixed_ms;
        }
        // Set in every case, to show that the trim counts only for a group with a fixed length.
        f.plan.shots[0].trim_start_ms = c.trim_ms;
        auto clips = validate_plan_for_render(f.s, f.plan);
        ASSERT_EQ(clips.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(clips[0].trim_start_s, c.trim_s) << c.name;
        EXPECT_DOUBLE_EQ(clips[0].source_duration_s, c.source_s) << c.name;
        EXPECT_DOUBLE_EQ(clips[0].output_duration_s, c.output_s) << c.name;
        EXPECT_DOUBLE_EQ(clips[0].speed, c.clip_speed) << c.name;
    }

    struct Volume {
        bool keep;
        const char* mode;
        double group_volume, original, expected;
    };
    // The group's volume and the project's original volume are multiplied and capped at 3, so 2
    // times 2 gives 3. Turning the original sound off for the project, or muting the group, gives
    // 0 whatever the volumes are.
    for (const Volume& v : {Volume{true, "keep", 2, 2, 3}, Volume{true, "keep", 0.5, 1, 0.5},
                            Volume{false, "keep", 1, 1, 0}, Volume{true, "mute", 1, 1, 0}}) {
        test::RenderFixture f;
        f.simple_shot("a", 1000).volume = v.group_volume;
        f.s.shot_groups[0].audio_mode = v.mode;
        f.s.global_settings.keep_original_audio = v.keep;
        f.s.global_settings.original_volume = v.original;
        EXPECT_DOUBLE_EQ(validate_plan_for_render(f.s, f.plan)[0].volume, v.expected) << v.mode << v.keep;
    }
}

TEST(ValidatePlanForRender, VoiceOverSegmentsTakeConsecutiveSlicesAndBlankVoiceIsOrdinary) {
    test::RenderFixture f;
    f.group("v", "V");
    f.voice_shot("v", {{"a", 2000}, {"b", 1500}, {"c", 900}});
    f.simple_shot("d", 1000);
    auto clips = validate_plan_for_render(f.s, f.plan);
    ASSERT_EQ(clips.size(), 4u);
    // The offset is where the clip's slice of the voice-over begins, the sum of the segments
    // before it: 0, then 2.0, then 2.0 + 1.5 = 3.5. A wrong offset would repeat or skip speech at
    // a cut.
    const double offsets[] = {0, 2.0, 3.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(clips[i].voice_offset_s, offsets[i]);
        EXPECT_EQ(clips[i].input_index, i);
        // The material's own sound is given up under a voice-over, so it cannot be mixed in by
        // mistake later.
        EXPECT_FALSE(clips[i].has_audio);
        EXPECT_EQ(clips[i].volume, 0);
        EXPECT_TRUE(clips[i].voice_path);
    }
    EXPECT_FALSE(clips[3].voice_path);

    test::RenderFixture blank;
    blank.simple_shot("a", 1000);
    // A path of nothing but white space counts as no voice-over, and the shot is treated as an
    // ordinary one instead of failing on a missing file.
    blank.plan.shots[0].voiceover_path = " \t ";
    EXPECT_FALSE(validate_plan_for_render(blank.s, blank.plan)[0].voice_path);
}

TEST(RenderCanvas, FinalAndPreviewSizes) {
    struct Case {
        const char* ratio;
        int64_t w, h;
        std::pair<int64_t, int64_t> final_size, preview_size;
    };
    // "original" follows the size passed in, rounded down to even numbers and never below 2; its
    // preview is scaled until the longer side is at most 960, so 1920x1080 becomes 960x540 and
    // 640x360 stays. With another ratio the final size is that of the settings, whatever the ratio
    // says, and the preview has a fixed size per ratio. An unknown ratio such as 21:9 previews
    // like 9:16.
    const Case cases[] = {
        {"original", 1081, 1921, {1080, 1920}, {540, 960}}, {"original", 0, 0, {2, 2}, {2, 2}},
        {"original", 1920, 1080, {1920, 1080}, {960, 540}}, {"original", 640, 360, {640, 360}, {640, 360}},
        {"original", 721, 405, {720, 404}, {720, 404}},     {"9:16", 640, 360, {1080, 1920}, {720, 1280}},
        {"4:3", 640, 360, {1080, 1920}, {960, 720}},        {"1:1", 640, 360, {1080, 1920}, {720, 720}},
        {"16:9", 640, 360, {1080, 1920}, {854, 480}},       {"21:9", 640, 360, {1080, 1920}, {720, 1280}},
    };
    for (const Case& c : cases) {
        records::GlobalSettings g = records::default_global_settings("p");
        g.aspect_ratio = c.ratio;
        EXPECT_EQ(final_canvas_size(g, c.w, c.h), c.final_size) << c.ratio << " " << c.w;
        EXPECT_EQ(preview_canvas_size(g, c.w, c.h), c.preview_size) << c.ratio << " " << c.w;
    }
    // Sizes from the settings are made even as well, 721 to 720, and 1 is raised to 2: yuv420p
    // halves the colour planes in both directions and needs even sides.
    records::GlobalSettings odd = records::default_global_settings("p");
    odd.aspect_ratio = "9:16";
    odd.width = 1;
    odd.height = 721;
    EXPECT_EQ(final_canvas_size(odd, 0, 0), (std::pair<int64_t, int64_t>{2, 720}));
}

namespace {
std::vector<std::string> inputs_of(const RenderCommand& c) {
    std::vector<std::string> out;
    // Written as i + 1 < size so that the argument after -i exists and an empty list does not wrap
    // around below zero.
    for (size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == "-i") out.push_back(c.args[i + 1]);
    return out;
}
// fs::canonical throws when the file does not exist, so the tests write their files before they
// compare paths.
std::string canonical(const std::string& p) { return fs::canonical(p).string(); }
} // namespace

// All clips of all shots come first, then one voice-over per shot that has one, then the music,
// then the watermark. The graph refers to inputs by number, so this order and the labels have to
// change together.
TEST(BuildRenderCommand, NumbersClipsThenVoiceOversThenMusicThenWatermark) {
    test::RenderFixture f;
    f.simple_shot("a", 2000);
    f.group("v", "V");
    auto& voice = f.voice_shot("v", {{"b", 1000}, {"c", 1000}});
    // Copied before more shots are added: the reference points into the plan's list, which may
    // move when it grows.
    const std::string voice_path = *voice.voiceover_path;
    f.group("w", "W");
    // The file is listed once for each group, without looking for equal paths, hence two inputs
    // for the same voice-over.
    f.voice_shot("w", {{"d", 1000}}).voiceover_path = voice_path; // same file, another group
    records::MusicAsset m;
    m.id = "m1";
    m.enabled = true;
    m.file_path = (f.d / "music.mp3").string();
    // An empty file will do, as nothing here decodes it; it only has to exist.
    test::write_text(m.file_path, "");
    f.s.music_assets.push_back(m);
    f.s.global_settings.music_asset_id = "m1";
    test::write_text(f.d / "wm.PNG", "");
    f.s.global_settings.watermark_path = (f.d / "wm.PNG").string();

    RenderCommand cmd = build_render_command(f.s, f.plan, "/out/x.tmp.mp4", "libx264", RenderMode::Final);
    const std::vector<std::string> want_inputs = {canonical(f.s.assets[0].file_path),
                                                  canonical(f.s.assets[1].file_path),
                                                  canonical(f.s.assets[2].file_path),
                                                  canonical(f.s.assets[3].file_path),
                                                  canonical(voice_path),
                                                  canonical(voice_path),
                                                  canonical(m.file_path),
                                                  canonical(f.d / "wm.PNG")};
    EXPECT_EQ(inputs_of(cmd), want_inputs);
    // Voice-overs are inputs 4 and 5, the music 6 (looped), the watermark 7.
    EXPECT_NE(cmd.filter_complex.find("[4:a]atrim=start=0.000"), std::string::npos);
    // The second segment of the same shot reads input 4 again from 1.000, where the first one
    // stopped, and does not get an input of its own.
    EXPECT_NE(cmd.filter_complex.find("[4:a]atrim=start=1.000"), std::string::npos);
    EXPECT_NE(cmd.filter_complex.find("[5:a]atrim=start=0.000"), std::string::npos);
    // The looped music has no end, so it is cut to the whole length: 2 + 1 + 1 + 1 = 5 seconds.
    EXPECT_NE(cmd.filter_complex.find("[6:a]atrim=duration=5.000"), std::string::npos);
    EXPECT_NE(cmd.filter_complex.find("[7:v]scale=96:-1[wm]"), std::string::npos);
    EXPECT_DOUBLE_EQ(cmd.duration_seconds, 5.0);

    std::vector<std::string> want = {"-y", "-hide_banner", "-loglevel", "warning"};
    for (size_t i = 0; i < want_inputs.size(); ++i) {
        // ffmpeg applies an input option to the next -i, so the loop has to stand right before the
        // music and the format right before the picture.
        if (i == 6) want.insert(want.end(), {"-stream_loop", "-1"});
        if (i == 7) want.insert(want.end(), {"-f", "image2pipe"}); // the picture read as that one file
        want.insert(want.end(), {"-i", want_inputs[i]});
    }
    // The list is compared whole because position carries meaning for ffmpeg; the output path has
    // to come last, after the options that apply to it.
    want.insert(want.end(), {"-filter_complex",
                             cmd.filter_complex,
                             "-map",
                             "[vwm]",
                             "-map",
                             "[amix]",
                             "-c:v",
                             "libx264",
                             "-c:a",
                             "aac",
                             "-ar",
                             "48000",
                             "-ac",
                             "2",
                             "-pix_fmt",
                             "yuv420p",
                             "-preset",
                             "veryfast",
                             "-crf",
                             "22",
                             "-movflags",
                             "+faststart",
                             "/out/x.tmp.mp4"});
    EXPECT_EQ(cmd.args, want);
}

TEST(BuildRenderCommand, HandsFfmpegOnlyCanonicalPaths) {
    // A stored path read as an option or a protocol would change what ffmpeg does.
    test::RenderFixture f;
    fs::create_directories(f.d / "sub");
    // Given by its bare name this file would be read as an option. The canonical path begins with
    // a slash and cannot be.
    test::write_text(f.d / "-version", "");
    f.simple_shot("a", 1000);
    // "sub" was created above because the way through it and back is resolved on the real file
    // system.
    f.s.assets[0].file_path = (f.d / "sub" / ".." / "-version").string();
    fs::create_symlink(f.d / "-version", f.d / "link.mp4");
    f.simple_shot("b", 1000);
    f.s.assets[1].file_path = (f.d / "link.mp4").string();
    RenderCommand cmd = build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final);
    // The link and the detour both end at one file, which is still listed twice: inputs follow the
    // clips, not the distinct files.
    EXPECT_EQ(inputs_of(cmd), (std::vector<std::string>{canonical(f.d / "-version"), canonical(f.d / "-version")}));
}

TEST(BuildRenderCommand, MusicAndWatermarkChoices) {
    // Both music files exist, so the enabled flag is the one thing that tells them apart.
    auto base = [](test::RenderFixture& f) {
        for (const char* n : {"a", "b", "c"}) f.simple_shot(n, 1000);
        for (const char* id : {"m-off", "m-on"}) {
            records::MusicAsset m;
            m.id = id;
            m.enabled = std::string(id) == "m-on";
            m.file_path = (f.d / (std::string(id) + ".mp3")).string();
            test::write_text(m.file_path, "");
            f.s.music_assets.push_back(m);
        }
    };
    {
        // The plan's disabled choice is never replaced by the settings' enabled one.
        test::RenderFixture f;
        base(f);
        // A choice in the plan settles the matter even when it cannot be used; the settings are
        // asked only when the plan has none.
        f.plan.music_asset_id = "m-off";
        f.s.global_settings.music_asset_id = "m-on";
        EXPECT_EQ(resolve_plan_music(f.s, f.plan), std::nullopt);
        f.plan.music_asset_id.reset();
        EXPECT_EQ(resolve_plan_music(f.s, f.plan), f.s.music_assets[1].file_path);
        // Music whose file is gone is left out without an error, and the video is rendered with
        // its other sound.
        fs::remove(f.s.music_assets[1].file_path);
        EXPECT_EQ(resolve_plan_music(f.s, f.plan), std::nullopt);
    }
    {
        // Three clips, music, a watermark: music is input 3, the watermark 4.
        test::RenderFixture f;
        base(f);
        f.plan.music_asset_id = "m-on";
        test::write_text(f.d / "wm.jpg", "");
        f.s.global_settings.watermark_path = (f.d / "wm.jpg").string();
        RenderCommand cmd = build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final);
        EXPECT_NE(cmd.filter_complex.find("[3:a]atrim=duration=3.000"), std::string::npos);
        EXPECT_NE(cmd.filter_complex.find("[4:v]scale="), std::string::npos);
        EXPECT_EQ(inputs_of(cmd).size(), 5u);

        // A blank path means no watermark, which leaves three clips and the music: four inputs.
        f.s.global_settings.watermark_path = "  ";
        EXPECT_EQ(inputs_of(build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final)).size(), 4u);
        test::write_text(f.d / "wm.gif", "");
        // A picture of an unsupported kind stops the build although the file exists, unlike
        // missing music, which is dropped.
        f.s.global_settings.watermark_path = (f.d / "wm.gif").string();
        EXPECT_EQ(test::error_of([&] { build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final); }),
                  "不支持的图片格式");
    }
    {
        test::RenderFixture f;
        EXPECT_EQ(test::error_of([&] { build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final); }),
                  "组合计划没有可渲染素材");
        f.group("v", "V");
        // The total is taken from the clips after their minimum length is applied, so 150 ms
        // counts as 0.2 s.
        f.voice_shot("v", {{"a", 150}});
        EXPECT_DOUBLE_EQ(build_render_command(f.s, f.plan, "/o.mp4", "libx264", RenderMode::Final).duration_seconds,
                         0.2);
    }
}

namespace {
// Makes a clip without any file, enough for the graph builder. The group's name is also its id, so
// two clips with the same name belong to one group. The transition set here is the one into this
// clip from the clip before it. Source and output lengths are equal, as at normal speed.
RenderClip clip(const std::string& group, double out, bool audio = true, double volume = 1,
                const std::string& transition = "none", int64_t transition_ms = 0) {
    RenderClip c;
    c.shot_group = records::new_shot_group(group, "p", group, 0, "");
    c.shot_group.transition_type = transition;
    c.shot_group.transition_duration_ms = transition_ms;
    c.source_duration_s = c.output_duration_s = out;
    c.has_audio = audio;
    c.volume = volume;
    return c;
}

records::ProjectSnapshot settings_snapshot(int64_t fps = 30, double music_volume = 0.35) {
    records::ProjectSnapshot s;
    s.global_settings = records::default_global_settings("p");
    s.global_settings.fps = fps;
    s.global_settings.music_volume = music_volume;
    return s;
}

// Gives the clips the input numbers that the graph's [0:v] and [1:v] are made from; without this
// step they would not match their places in the list.
std::vector<RenderClip> numbered(std::vector<RenderClip> clips) {
    for (size_t i = 0; i < clips.size(); ++i) clips[i].input_index = int64_t(i);
    return clips;
}
} // namespace

TEST(BuildRenderFilterGraph, TheWholeGraphOfTwoClipsJoinedByADissolve) {
    auto clips = numbered({clip("g0", 3.0), clip("g1", 2.0, false, 1, "dissolve", 400)});
    // The two empty arguments are the input numbers of the music and the watermark, and the last
    // one is the whole length in seconds.
    RenderFilterGraph g = build_render_filter_graph(settings_snapshot(), clips, 1080, 1920, {}, {}, 5.0);
    const std::string chain =
        ",scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,setsar=1,fps=30,format=yuv420p";
    // The first clip's last frame is held for 0.400 s more, and the dissolve starts at 3.000,
    // where the clip really ends. The overlap uses up just the added frames, so picture and sound
    // both last 3 + 2 = 5 seconds. Starting at 2.600 without the extra frames would shorten the
    // picture against the sound. Both video chains end in settb=AVTB because xfade refuses inputs
    // with different time bases.
    EXPECT_EQ(
        g.filter_complex,
        "[0:v]trim=start=0.000:duration=3.000,setpts=(PTS-STARTPTS)/1.000,tpad=stop_mode=clone:stop_duration=3.000,"
        "trim=duration=3.000" +
            chain +
            ",tpad=stop_mode=clone:stop_duration=0.400,settb=AVTB[v0];"
            "[0:a]atrim=start=0.000:duration=3.000,asetpts=PTS-STARTPTS,volume=1.000,aresample=48000,"
            "aformat=sample_fmts=fltp:channel_layouts=stereo[araw0];"
            "[araw0]apad=whole_dur=3.000,atrim=duration=3.000[a0];"
            "[1:v]trim=start=0.000:duration=2.000,setpts=(PTS-STARTPTS)/1.000,tpad=stop_mode=clone:stop_duration=2.000,"
            "trim=duration=2.000" +
            chain +
            ",settb=AVTB[v1];"
            "anullsrc=r=48000:cl=stereo,atrim=duration=2.000,asetpts=PTS-STARTPTS[araw1];"
            "[araw1]apad=whole_dur=2.000,atrim=duration=2.000[a1];"
            "[v0][v1]xfade=transition=fade:duration=0.400:offset=3.000[vx1];"
            "[a0][a1]concat=n=2:v=0:a=1[acat]");
    EXPECT_EQ(g.video_label, "[vx1]");
    EXPECT_EQ(g.audio_label, "[acat]");

    // One clip needs no video join, so its own label is the output, while the sound still goes
    // through concat to end in [acat].
    RenderFilterGraph one =
        build_render_filter_graph(settings_snapshot(), numbered({clip("g0", 3.0)}), 2, 2, {}, {}, 3);
    EXPECT_EQ(one.video_label, "[v0]");
    EXPECT_TRUE(one.filter_complex.ends_with(";[a0]concat=n=1:v=0:a=1[acat]"));
}

// Covers which part of a transition survives. The kind and length come from the second clip's
// group, and clips of the same group are cut hard whatever it says. The expected values are the
// length, then whether the pictures blend, then whether the sound fades.
TEST(PickTransition, KindLengthAndVoiceOverRules) {
    struct Case {
        const char* name;
        RenderClip p, n;
        ClipTransition want;
    };
    auto voiced = [](RenderClip c) {
        c.voice_path = "/v.m4a";
        return c;
    };
    // A length of 400 ms shrinks to 0.250 for a 0.3 s clip and is dropped for one of 0.14 s; 5000
    // ms is held at 2.000. A voice-over on either side rules out the sound fade, so speech is not
    // faded away: fade keeps its picture part, while crossfade, which concerns sound alone, comes
    // to nothing. An unknown kind is a hard cut.
    const Case cases[] = {
        {"0.3 s clip: 0.250", clip("a", 3), clip("b", 0.3, true, 1, "dissolve", 400), {0.25, true, false}},
        {"0.14 s clip: none", clip("a", 3), clip("b", 0.14, true, 1, "dissolve", 400), {}},
        {"5000 ms: 2.000", clip("a", 10), clip("b", 10, true, 1, "fade", 5000), {2.0, true, true}},
        {"same group: none", clip("a", 3), clip("a", 3, true, 1, "fade", 400), {}},
        {"length 0: none", clip("a", 3), clip("b", 3, true, 1, "fade", 0), {}},
        {"xfade", clip("a", 3), clip("b", 3, true, 1, "xfade", 400), {0.4, true, true}},
        {"dissolve_audio", clip("a", 3), clip("b", 3, true, 1, "dissolve_audio", 400), {0.4, true, true}},
        {"crossfade", clip("a", 3), clip("b", 3, true, 1, "crossfade", 400), {0.4, false, true}},
        {"crossfade into a voice-over", clip("a", 3), voiced(clip("b", 3, true, 1, "crossfade", 400)), {}},
        {"crossfade out of a voice-over", voiced(clip("a", 3)), clip("b", 3, true, 1, "crossfade", 400), {}},
        {"fade next to a voice-over", voiced(clip("a", 3)), clip("b", 3, true, 1, "fade", 400), {0.4, true, false}},
        {"none", clip("a", 3), clip("b", 3, true, 1, "none", 400), {}},
        {"unknown", clip("a", 3), clip("b", 3, true, 1, "wipe", 400), {}},
    };
    for (const Case& c : cases) {
        ClipTransition t = pick_transition(c.p, c.n);
        EXPECT_NEAR(t.duration_seconds, c.want.duration_seconds, 1e-9) << c.name;
        EXPECT_EQ(t.video_crossfade, c.want.video_crossfade) << c.name;
        EXPECT_EQ(t.audio_fade, c.want.audio_fade) << c.name;
    }
}

TEST(BuildRenderFilterGraph, SoundFadesTempoWatermarkAndMusic) {
    // A crossfade fades the sound out and in and cuts the pictures.
    auto cross = build_render_filter_graph(
        settings_snapshot(), numbered({clip("a", 3), clip("b", 3, true, 1, "crossfade", 400)}), 4, 4, {}, {}, 6);
    // The fade-out begins at 3.000 - 0.400 = 2.600, so it ends with the clip. Neither clip is
    // moved or lengthened, since the sounds fade one after the other and do not overlap.
    EXPECT_NE(cross.filter_complex.find("atrim=duration=3.000,afade=t=out:st=2.600:d=0.400[a0]"), std::string::npos);
    EXPECT_NE(cross.filter_complex.find("atrim=duration=3.000,afade=t=in:st=0:d=0.400[a1]"), std::string::npos);
    EXPECT_NE(cross.filter_complex.find("[v0][v1]concat=n=2:v=1:a=0[vc1]"), std::string::npos);
    EXPECT_EQ(cross.video_label, "[vc1]");

    struct Tempo {
        double speed;
        const char* expect;
    };
    // A speed within a hair of 1, such as 1.0005, gets no tempo filter, and neither does 3.0; 1.5
    // does. The expected text runs from asetpts to volume so that an extra filter between them is
    // noticed.
    for (const Tempo& t : {Tempo{1.0005, ",asetpts=PTS-STARTPTS,volume="}, Tempo{3.0, ",asetpts=PTS-STARTPTS,volume="},
                           Tempo{1.5, ",asetpts=PTS-STARTPTS,atempo=1.500,volume="}}) {
        RenderClip c = clip("a", 2);
        c.speed = t.speed;
        auto g = build_render_filter_graph(settings_snapshot(), numbered({c}), 4, 4, {}, {}, 2);
        EXPECT_NE(g.filter_complex.find(t.expect), std::string::npos) << t.speed;
    }
    // No sound of its own, or volume 0: silence of the clip's length.
    for (RenderClip c : {clip("a", 1.5, false, 1), clip("a", 1.5, true, 0)}) {
        auto g = build_render_filter_graph(settings_snapshot(), numbered({c}), 4, 4, {}, {}, 1.5);
        EXPECT_NE(g.filter_complex.find("anullsrc=r=48000:cl=stereo,atrim=duration=1.500,asetpts=PTS-STARTPTS[araw0]"),
                  std::string::npos);
    }

    struct Mark {
        int64_t width, expect;
    };
    // The watermark is a fifth of the canvas width but not less than 96: 1080 gives 216, 480 gives
    // 96, and 400 would give 80 and is raised.
    for (const Mark& m : {Mark{1080, 216}, Mark{480, 96}, Mark{400, 96}}) {
        auto g = build_render_filter_graph(settings_snapshot(), numbered({clip("a", 2)}), m.width, 4, {}, 1, 2);
        EXPECT_TRUE(g.filter_complex.ends_with("[1:v]scale=" + std::to_string(m.expect) +
                                               ":-1[wm];[v0][wm]overlay=W-w-24:H-h-24[vwm]"));
        EXPECT_EQ(g.video_label, "[vwm]");
    }
    struct Music {
        double volume;
        const char* text;
    };
    // The music volume is held between 0 and 2. In the mix the original sound comes first and
    // duration=first makes it decide the length, so the music cannot draw the video out.
    for (const Music& m : {Music{2.5, "volume=2.000"}, Music{-1, "volume=0.000"}, Music{0.35, "volume=0.350"}}) {
        auto g = build_render_filter_graph(settings_snapshot(30, m.volume), numbered({clip("a", 2)}), 4, 4, 1, {}, 2.0);
        EXPECT_TRUE(g.filter_complex.ends_with(
            std::string(";[1:a]atrim=duration=2.000,asetpts=PTS-STARTPTS,aresample=48000,") + m.text +
            "[bgm];[acat]volume=1.0[aorig];[aorig][bgm]amix=inputs=2:"
            "duration=first:dropout_transition=2[amix]"));
        EXPECT_EQ(g.audio_label, "[amix]");
    }
}

TEST(FilterHelpers, LabelsAndEscapes) {
    // The second number is one past the last label, so equal or reversed bounds give an empty
    // string.
    EXPECT_EQ(join_video_labels(0, 3), "[v0][v1][v2]");
    EXPECT_EQ(join_audio_labels(1, 3), "[a1][a2]");
    EXPECT_EQ(join_video_labels(2, 2), "");
    EXPECT_EQ(join_video_labels(3, 1), "");
    struct Case {
        const char* in;
        const char* out;
    };
    // Most special characters get one backslash. A quote cannot be escaped inside quotes, so the
    // quoted part is closed, the quote is written with three backslashes, and the quoted part is
    // opened again. ffmpeg unescapes twice: the first pass leaves it\'s and the second it's.
    for (const Case& c : {Case{"a;b[1]", "a\\;b\\[1\\]"}, Case{"C:\\in,1.png", "C\\:\\\\in\\,1.png"},
                          Case{"it's", "it'\\\\\\''s"}, Case{"/plain/path.png", "/plain/path.png"}})
        EXPECT_EQ(escape_filter_value(c.in), c.out) << c.in;
}

TEST(EncoderChoice, PickAndQualityArguments) {
    struct Pick {
        std::vector<std::string> list;
        bool prefer;
        const char* want;
    };
    // h264_nvenc is taken even when h264_amf stands before it, so the list's order does not
    // decide. Names must match exactly; other case or a trailing space does not count, and libx264
    // is the answer when nothing fits.
    const Pick picks[] = {
        {{"libx264", "h264_qsv", "h264_amf"}, true, "h264_qsv"},
        {{"h264_amf", "h264_nvenc"}, true, "h264_nvenc"},
        {{}, true, "libx264"},
        {{"h264_nvenc"}, false, "libx264"},
        {{"H264_NVENC", "h264_nvenc "}, true, "libx264"},
        {{"h264_amf"}, true, "h264_amf"},
    };
    for (const Pick& p : picks) EXPECT_EQ(pick_video_encoder(p.list, p.prefer), p.want);

    struct Quality {
        const char* encoder;
        const char* quality;
        bool preview;
        std::vector<std::string> want;
    };
    // Quality words are matched by case, so "High" gets the standard 22. A libx264 preview uses
    // fast settings and 30 even when the quality asked for is high. Hardware encoders are given a
    // bit rate in place of -crf.
    const Quality qualities[] = {
        {"libx264", "standard", false, {"-preset", "veryfast", "-crf", "22"}},
        {"libx264", "High", false, {"-preset", "veryfast", "-crf", "22"}},
        {"libx264", "high", false, {"-preset", "veryfast", "-crf", "18"}},
        {"libx264", "draft", false, {"-preset", "veryfast", "-crf", "26"}},
        {"libx264",
         "high",
         true,
         {"-preset", "ultrafast", "-profile:v", "baseline", "-level", "4.0", "-tune", "fastdecode", "-crf", "30"}},
        {"h264_qsv", "draft", true, {"-b:v", "4M"}},
        {"h264_nvenc", "high", false, {"-b:v", "12M"}},
        {"h264_amf", "", false, {"-b:v", "8M"}},
    };
    for (const Quality& q : qualities) {
        // The list starts with an entry of its own to show that the function appends and leaves
        // what is there alone.
        std::vector<std::string> args = {"x"};
        video_quality_args(args, q.encoder, q.quality, q.preview);
        std::vector<std::string> want = {"x"};
        want.insert(want.end(), q.want.begin(), q.want.end());
        EXPECT_EQ(args, want) << q.encoder << " " << q.quality << " " << q.preview;
    }
}
