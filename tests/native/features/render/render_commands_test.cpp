/*
 * Sends JSON requests to the render commands through a test harness and compares the replies,
 * mostly as exact text. A fixture keeps a project and a plan in memory; each call turns them into
 * a request, the command renders real clips or answers from the preview cache, and the tests then
 * check both the reply and the files left in the app's folders. The request readers, the signature
 * text, the argument builder and the path escaping are also called directly, so that a failure
 * points at one layer. The tests that render need ffmpeg on the machine.
 */
#include "features/render/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/render/render_argument_plan.h"
#include "features/render/render_service.h"
#include "features/render/render_test_support.h"
#include "records/render_requests.h"
#include "sidecar/process.h"
#include "sidecar/side_program_support.h"
#include "support/command_harness.h"
#include "support/errors.h"

using namespace vantrel;
using namespace vantrel::render;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Turns success and failure into one string, so a table can hold an expected error and "<no
// error>" in the same column. An exception not derived from std::exception passes through and
// fails the test.
std::string read_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Goes through the record's own compact writer and parses its text, so requests carry the field
// names and number forms that the program itself writes.
json snapshot_json(const records::ProjectSnapshot& s) {
    return json::parse(records::write_project_snapshot_compact(s));
}
json plan_json(const records::CombinationPlanItem& p) {
    return json::parse(records::write_combination_plan_item_compact(p));
}

// Upper-case digits fail the check: the signature becomes a file name, and one spelling must mean
// one file.
bool is_hex64(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Real clips in a project rendered through the commands.
struct RenderCommands : test::CommandHarness {
    test::RenderFixture f;
    // The order of the shots matters, because tests reach the groups by index: 0 is "a", 1 is "b"
    // with the dissolve, 2 is the disabled "off". Both shots are real one-second clips with sound
    // expected, so the joined video lasts two seconds.
    RenderCommands() : test::CommandHarness(register_render_commands, false) {
        for (const char* name : {"a", "b"}) {
            fs::path clip = f.d / (std::string(name) + "-clip.mp4");
            test::make_video_clip(clip, 1.0);
            f.simple_shot(name, 1000, true, clip);
        }
        f.s.shot_groups[1].transition_type = "dissolve";
        // A disabled group is part of the preview's signature too.
        f.group("off").enabled = false;
    }
    // Built afresh from the fixture at each call, so an edit to f shows up in the next request
    // without further steps.
    json request() const { return {{"snapshot", snapshot_json(f.s)}, {"plan", plan_json(f.plan)}}; }
    CommandReply preview() { return call("render_preview", {{"request", request()}}); }
};

} // namespace

// Both readers accept an object or an array with the fields in order, and the plan reader wants
// one element more than the preview reader. Two elements therefore suit the preview and are too
// few for the plan, while three suit the plan and are too many for the preview. In an object the
// order of keys is free and unknown keys are passed over.
TEST(RenderRequests, ReadBothFormsWithTheReadersTexts) {
    test::RenderFixture f;
    const json snap = snapshot_json(f.s), plan = plan_json(f.plan);
    struct Case {
        json value;
        std::string plan_error, preview_error;
    };
    const Case cases[] = {
        {json::array({snap, plan}), "invalid length 2, expected struct PlanRenderRequest with 3 elements",
         "<no error>"},
        {json::array({snap, plan, nullptr}), "<no error>", "invalid length 3, expected fewer elements in array"},
        {json::array({snap, plan, "/out", 1}), "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected fewer elements in array"},
        {json::array({snap}), "invalid length 1, expected struct PlanRenderRequest with 3 elements",
         "invalid length 1, expected struct PreviewRenderRequest with 2 elements"},
        {json::object(), "missing field `snapshot`", "missing field `snapshot`"},
        {{{"snapshot", snap}, {"extra", 1}}, "missing field `plan`", "missing field `plan`"},
        {{{"plan", plan}, {"snapshot", snap}, {"output_dir", nullptr}, {"x", true}}, "<no error>", "<no error>"},
        {5, "invalid type: integer `5`, expected struct PlanRenderRequest",
         "invalid type: integer `5`, expected struct PreviewRenderRequest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error([&] { records::read_plan_render_request_value(c.value); }), c.plan_error)
            << c.value.dump().substr(0, 20);
        EXPECT_EQ(read_error([&] { records::read_preview_render_request_value(c.value); }), c.preview_error);
    }
    // Written as raw text because a json object holds a key once and would drop the repeated plan
    // before the reader saw it.
    const std::string twice =
        R"({"snapshot":)" + snap.dump() + R"(,"plan":)" + plan.dump() + R"(,"plan":)" + plan.dump() + "}";
    EXPECT_TRUE(
        read_error([&] { records::read_plan_render_request_json(twice); }).starts_with("duplicate field `plan`"));
    EXPECT_EQ(
        records::read_plan_render_request_value({{"snapshot", snap}, {"plan", plan}, {"output_dir", "/o"}}).output_dir,
        "/o");

    // The same refusal seen from outside: the command layer puts the argument and command names in
    // front of the reader's own text, which must come through unchanged.
    test::CommandHarness h(register_render_commands, false);
    CommandReply r = h.call("render_plan_now", {{"request", json::array({snap, plan})}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "invalid args `request` for command `render_plan_now`: invalid length 2, expected struct "
                      "PlanRenderRequest with 3 elements");
}

TEST(RenderPlanNow, RendersIntoTheProjectFolderWithTheNextFreeName) {
    RenderCommands h;
    // With a ratio other than "original" the final canvas comes from the width and height
    // settings, so these lines give a quick 64 by 64 render instead of one at the size of the
    // clips.
    h.f.s.global_settings.aspect_ratio = "9:16";
    h.f.s.global_settings.width = 64;
    h.f.s.global_settings.height = 64;
    h.f.s.global_settings.filename_template = "{project}_{index}";
    json req = h.request();
    // An explicit null counts as no choice of folder. With no other folder set, the output goes to
    // the project's own folder under projects_dir.
    req["output_dir"] = nullptr;
    const fs::path folder = h.state->paths.projects_dir / "project-1" / "outputs";
    // The same request is sent twice. The fixture's sequence number 3 gives index 0003; the first
    // file then occupies that name, so the second render gets _001 and must not overwrite it or be
    // answered from a cache.
    for (const char* name : {"Spring Sale_0003.mp4", "Spring Sale_0003_001.mp4"}) {
        CommandReply r = h.call("render_plan_now", {{"request", req}});
        ASSERT_TRUE(r.ok) << r.text;
        json j = json::parse(r.text);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        // Compares the raw reply because a parsed object sorts its keys and would hide a change in
        // their order. The log's 2.000 is the sum of two one-second clips: the dissolve takes
        // nothing off the length.
        EXPECT_TRUE(r.text.starts_with("{\"output_path\":\"" + (folder / name).string() +
                                       "\",\"signature\":\"plan-signature\",\"cached\":false,\"ffmpeg_log\":\"encoder="
                                       "libx264\\nduration=2.000\\n"))
            << r.text;
    }
    // is_empty throws when the folder is absent, so this asks for a renders folder that exists and
    // holds nothing once both outputs are in place.
    EXPECT_TRUE(fs::is_empty(h.state->paths.renders_dir));
    req["output_dir"] = "relative/out";
    EXPECT_EQ(h.call("render_plan_now", {{"request", req}}).text, "输出目录必须是绝对路径");
}

TEST(RenderPreview, TheSecondRequestIsAnsweredFromTheCache) {
    RenderCommands h;
    CommandReply first = h.preview();
    ASSERT_TRUE(first.ok) << first.text;
    json a = json::parse(first.text);
    EXPECT_EQ(a["cached"], false);
    // A fresh render replies with the signature stored in the plan, whereas the cached reply below
    // carries the computed hash. The two fields are not interchangeable.
    EXPECT_EQ(a["signature"], "plan-signature");
    EXPECT_TRUE(a["ffmpeg_log"].get<std::string>().starts_with("encoder=libx264\n"));
    // Taken before any edit, so cache stays the file of the first state while the snapshot changes
    // below.
    const std::string signature = plan_render_signature(h.f.s, h.f.plan);
    const fs::path cache = h.state->paths.previews_dir / (signature + ".mp4");
    EXPECT_EQ(a["output_path"], cache.string());

    json b = json::parse(h.preview().text);
    EXPECT_EQ(b,
              (json{{"output_path", cache.string()}, {"signature", signature}, {"cached", true}, {"ffmpeg_log", ""}}));
    EXPECT_TRUE(is_hex64(signature));

    // Answered from the cache even with the materials gone from the project.
    auto assets = h.f.s.assets;
    // A hit here shows two things: the asset list does not enter the signature, and the cache is
    // consulted before the plan's materials are checked. The list is put back afterwards because
    // the next request has to render.
    h.f.s.assets.clear();
    EXPECT_EQ(json::parse(h.preview().text)["cached"], true);
    h.f.s.assets = assets;

    // A disabled group's new time stamp is a new preview.
    h.f.s.shot_groups[2].updated_at = "2024-06-01T00:00:00Z";
    json c = json::parse(h.preview().text);
    EXPECT_EQ(c["cached"], false);
    EXPECT_NE(c["output_path"], cache.string());

    // A zero-byte file under the cache name is rendered again.
    test::write_text(cache, "");
    h.f.s.shot_groups[2] = h.f.s.shot_groups[2];
    // Going back to the stamp of the first request brings back the first signature and so the
    // emptied file. With any other value a different file would be rendered and the size check on
    // this one would fail.
    h.f.s.shot_groups[2].updated_at = "2024-05-01T10:00:00Z";
    json d = json::parse(h.preview().text);
    EXPECT_EQ(d["cached"], false);
    EXPECT_GT(fs::file_size(cache), 0u);
    // Only cache files remain: no temporary render.
    for (const auto& e : fs::directory_iterator(h.state->paths.previews_dir))
        EXPECT_FALSE(e.path().string().ends_with(".tmp.mp4")) << e.path();
}

// Two equal states must give the same text byte for byte, since a changed byte would mean a new
// preview. Hence the sorted keys, the fixed number forms and the null written out for absent
// music. The checks look at pieces of the text, so a new settings field does not break them unless
// it falls inside a piece.
TEST(RenderPreview, TheSignatureDocumentIsCanonical) {
    test::RenderFixture f;
    f.simple_shot("a", 1000);
    f.plan.title = "T";
    const std::string text = preview_signature_text(f.s, f.plan);
    EXPECT_TRUE(text.starts_with("{\"generated_at_salt\":\"vantrel-render-preview-v1\",\"global_settings\":{"
                                 "\"allow_duplicate_combinations\":false,"))
        << text;
    EXPECT_NE(
        text.find("\"music_asset_id\":null,\"plan_signature\":\"plan-signature\",\"shot_groups\":[{\"audio_mode\":"),
        std::string::npos);
    // A whole number keeps its ".0" here; writing it as 1 would change the text though the volume
    // is the same.
    EXPECT_NE(text.find("\"original_volume\":1.0,"), std::string::npos);
    EXPECT_NE(text.find("\"music_volume\":0.35,"), std::string::npos);
    EXPECT_NE(text.find("\"required_tags\":{\"city\":[],\"custom_tags\":[]"), std::string::npos);
    EXPECT_NE(text.find("],\"shots\":[{\"asset_id\":\"a\",\"asset_name\":\"a.mp4\",\"shot_group_id\":\"g-a\""),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("}],\"title\":\"T\",\"type\":\"preview\"}")) << text;
    // The fixture's project is called "Spring Sale", so the absence of any space also shows that
    // the project's name stays out of the text and renaming it keeps its previews.
    EXPECT_EQ(text.find(' '), std::string::npos);
    f.plan.music_asset_id = "m";
    EXPECT_NE(preview_signature_text(f.s, f.plan).find("\"music_asset_id\":\"m\""), std::string::npos);
}

// The reply is a JSON array of byte values, with 0xff read as 255 and not as a negative number.
// The sibling folder "previews2" begins with the same letters as "previews", so comparing paths as
// plain strings would let it in; ".." is resolved before the folder is judged. The ending must be
// lower-case ".mp4", and x.mp4 is not found because the file system tells it from x.MP4.
TEST(ReadPreviewVideoFile, ServesOnlyMp4FilesOfThePreviewsFolder) {
    test::CommandHarness h(register_render_commands, false);
    const fs::path previews = h.state->paths.previews_dir;
    fs::create_directories(previews);
    test::write_text(previews / "p.mp4", std::string("\x01\x02\xff", 3));
    test::write_text(previews / "x.MP4", "x");
    test::write_text(previews.parent_path() / "previews2" / "q.mp4", "q");
    struct Case {
        std::string path, reply;
    };
    const Case cases[] = {
        {(previews / "p.mp4").string(), "[1,2,255]"},
        {(previews / "sub" / ".." / "p.mp4").string(), "[1,2,255]"},
        {(previews.parent_path() / "previews2" / "q.mp4").string(), "只能读取当前软件生成的预览文件"},
        {(previews / ".." / "previews2" / "q.mp4").string(), "只能读取当前软件生成的预览文件"},
        {(previews / "x.MP4").string(), "预览文件格式不是 MP4"},
        {(previews / "x.mp4").string(), "io error: No such file or directory (os error 2)"},
        {(previews / "missing.mp4").string(), "io error: No such file or directory (os error 2)"},
    };
    // The folder has to exist, or the path that goes through "sub" and back could not be resolved
    // on disk.
    fs::create_directories(previews / "sub");
    for (const Case& c : cases)
        EXPECT_EQ(h.call("read_preview_video_file", {{"outputPath", c.path}}).text, c.reply) << c.path;
}

TEST(RenderArgumentPlan, GraphsOfFadesAndConcatenations) {
    // These inputs do not exist on disk; the plan is built from the request alone and nothing is
    // run.
    auto request = [](int n, std::string video = "xfade", std::string audio = "acrossfade") {
        records::AdvancedRenderRequest q;
        for (int i = 0; i < n; ++i) q.inputs.push_back("/in/" + std::to_string(i) + ".mp4");
        q.transition = video;
        q.audio_transition = audio;
        q.target_width = 1280;
        q.target_height = 720;
        q.fps = 30;
        return q;
    };
    // The expected chains for n inputs, each ending in a semicolon so that the joining part can be
    // appended directly.
    auto chains = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            std::string k = std::to_string(i);
            out += "[" + k +
                   ":v]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1,fps=30,"
                   "format=yuv420p[v" +
                   k + "];[" + k + ":a]aresample=48000,asetpts=PTS-STARTPTS[a" + k + "];";
        }
        return out;
    };
    // Each join starts 2.65 s after the one before, which is 3 s less the 0.35 s fade: 2.65, then
    // 5.3. The audio joins carry no offset because acrossfade works from the end of its first
    // input.
    records::RenderArgumentPlan three = argument_plan_for(request(3), {});
    EXPECT_EQ(three.filter_complex, chains(3) + "[v0][v1]xfade=transition=fade:duration=0.35:offset=2.65[vx1];"
                                                "[vx1][v2]xfade=transition=fade:duration=0.35:offset=5.3[vx2];"
                                                "[a0][a1]acrossfade=d=0.35[ax1];[ax1][a2]acrossfade=d=0.35[ax2]");
    EXPECT_EQ(three.args, (std::vector<std::string>{"-i", "/in/0.mp4", "-i", "/in/1.mp4", "-i", "/in/2.mp4",
                                                    "-filter_complex", three.filter_complex, "-map", "[vx2]", "-map",
                                                    "[ax2]", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"}));
    const std::string many = argument_plan_for(request(21), {}).filter_complex;
    // Offsets are printed as the double stands, without rounding: three times 2.65 gives
    // 7.949999999999999, and twenty times gives 53 without a decimal point.
    EXPECT_NE(many.find("[vx2][v3]xfade=transition=fade:duration=0.35:offset=7.949999999999999[vx3]"),
              std::string::npos);
    EXPECT_NE(many.find("[vx19][v20]xfade=transition=fade:duration=0.35:offset=53[vx20]"), std::string::npos);

    // A single input still passes through concat, so the labels to map are [vcat] and [acat] as
    // with several.
    EXPECT_EQ(argument_plan_for(request(1), {}).filter_complex,
              chains(1) + "[v0]concat=n=1:v=1:a=0[vcat];[a0]concat=n=1:v=0:a=1[acat]");
    // No inputs is not an error at this level: the plan comes back with concat=n=0 and no -i at
    // all.
    records::RenderArgumentPlan none = argument_plan_for(request(0), {});
    EXPECT_EQ(none.filter_complex, "concat=n=0:v=1:a=0[vcat];concat=n=0:v=0:a=1[acat]");
    EXPECT_EQ(none.args.front(), "-filter_complex");
    // Names are compared by exact case, and one that is not known falls back to plain
    // concatenation.
    EXPECT_TRUE(argument_plan_for(request(2, "XFADE", "crossfade"), {})
                    .filter_complex.ends_with("[v0][v1]concat=n=2:v=1:a=0[vcat];[a0][a1]concat=n=2:v=0:a=1[acat]"));

    // Neither name asks for a fade, so the extras attach to [vcat] and [acat]. Watermark and music
    // are read inside the graph by movie and amovie, which is why their paths need escaping.
    records::AdvancedRenderRequest both = request(2, "fade", "x");
    both.watermark_path = "/w/it's.png";
    both.music_path = "/m/a;b.mp3";
    records::RenderArgumentPlan p = argument_plan_for(both, {});
    EXPECT_TRUE(p.filter_complex.ends_with(
        "movie='/w/it'\\\\\\''s.png',scale=iw*0.24:-1[wm];[vcat][wm]overlay=W-w-32:H-h-32[vwm];[acat]volume=1.0[aorig];"
        "amovie='/m/a\\;b.mp3',aresample=48000,volume=0.35[bgm];[aorig][bgm]amix=inputs=2:duration=first:"
        "dropout_transition=2[amix]"));
    // The last six arguments are the codec and pixel format pairs; the four before them are the
    // maps, which must now point at the mixed outputs.
    EXPECT_EQ(std::vector<std::string>(p.args.end() - 10, p.args.end() - 6),
              (std::vector<std::string>{"-map", "[vwm]", "-map", "[amix]"}));

    // Preferring hardware is only a wish: without a hardware encoder in the list the plan falls
    // back and the flag stays false.
    records::AdvancedRenderRequest hw = request(1);
    hw.prefer_hardware = true;
    EXPECT_EQ(argument_plan_for(hw, {"libx264", "h264_nvenc"}).selected_video_encoder, "h264_nvenc");
    EXPECT_TRUE(argument_plan_for(hw, {"libx264", "h264_nvenc"}).uses_hardware_encoder);
    EXPECT_FALSE(argument_plan_for(hw, {}).uses_hardware_encoder);

    // Through the command: the reader's refusals, negative sizes as they are.
    test::CommandHarness h(register_render_commands, false);
    // The two paths for watermark and music are left out, as the object form allows. A fractional
    // fps is refused, not rounded.
    json args = {{"inputs", {"/a.mp4"}},    {"transition", "xfade"}, {"audio_transition", "x"},
                 {"target_width", -2},      {"target_height", 4},    {"fps", 1.5},
                 {"prefer_hardware", false}};
    EXPECT_EQ(h.call("build_render_argument_plan", {{"request", args}}).text,
              "invalid args `request` for command `build_render_argument_plan`: invalid type: floating point `1.5`, "
              "expected i64");
    args["fps"] = 30;
    CommandReply r = h.call("build_render_argument_plan", {{"request", args}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.text.starts_with("{\"args\":[\"-i\",\"/a.mp4\",\"-filter_complex\",\"[0:v]scale=-2:4:"));
    EXPECT_TRUE(r.text.ends_with(",\"selected_video_encoder\":\"libx264\",\"uses_hardware_encoder\":false}"));
    EXPECT_EQ(h.call("build_render_argument_plan", {{"request", json::array({json::array(), nullptr})}}).text,
              "invalid args `request` for command `build_render_argument_plan`: invalid length 2, expected struct "
              "AdvancedRenderRequest with 9 elements");
}

TEST(EscapeFilterValue, FfmpegReadsTheEscapedPathAsThePathItself) {
    // A quote or a backslash in a file name once ended the quoting or named
    // another file; ffmpeg must open exactly the file.
    test::TempDir d;
    // Holds characters that the filter graph syntax gives a meaning: quote, backslash, brackets,
    // comma and semicolon.
    const fs::path dir = d / "it's a\\b [1],x;y";
    fs::create_directories(dir);
    const fs::path image = dir / "w'm.png";
    const fs::path sound = dir / "m\\u.wav";
    test::make_clip(image, {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1"});
    test::make_clip(sound, {"-f", "lavfi", "-i", "sine=d=0.5"});
    for (const auto& [graph, label] :
         {std::pair{"movie='" + escape_filter_value(image.string()) + "',scale=8:8[out]", "[out]"},
          std::pair{"amovie='" + escape_filter_value(sound.string()) + "',aresample=48000[out]", "[out]"}}) {
        // Exit code 0 needs the file to be opened, so an escape that names another path fails
        // here. The frame goes to the null muxer and no output is written.
        sidecar::ProcessResult r = sidecar::run_capture(test::system_program("ffmpeg"),
                                                        {"-hide_banner", "-loglevel", "error", "-filter_complex", graph,
                                                         "-map", label, "-frames", "1", "-f", "null", "-"});
        EXPECT_EQ(r.exit_code, 0) << graph << "\n" << r.stderr_text;
    }
}
