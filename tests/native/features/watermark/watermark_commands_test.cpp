/*
 * Calls the watermark commands by name through a harness, with JSON arguments, and judges the
 * replies that come back. Replies are compared as raw text where key order and number format
 * matter, and parsed where a single value is enough. One test follows a clip from probe to preview
 * bytes, then to a render with one layer and one with two. The other sends incomplete, mistyped or
 * empty requests, to tell errors found while reading the arguments from those given by the
 * command's body.
 */
#include "features/watermark/commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "sidecar/side_program_support.h"
#include "support/command_harness.h"

using namespace vantrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Recorder = test::EventRecorder;

// The base class is built before the members, so the temp folder `d` already exists when the
// initializer of `video` writes the clip into it.
struct WatermarkCommands : test::CommandHarness {
    WatermarkCommands() : test::CommandHarness(register_watermark_commands, false) {}
    fs::path video = test::make_video_clip(d / "clip.mp4", 0.5);

    // A complete text request: tests erase or retype one field, so the error can come from that
    // field alone. The empty `image_path` and zero `width` do no harm, because a text layer does
    // not use them.
    json layer() const {
        return {{"job_id", "job-7"},
                {"input_path", video.string()},
                {"output_dir", (d / "out").string()},
                {"output_file_name", "clip_wm"},
                {"kind", "text"},
                {"image_path", ""},
                {"text", "Sale"},
                {"font_size", 16},
                {"color", "#FFFFFF"},
                {"opacity", 0.5},
                {"x", 4},
                {"y", 4},
                {"width", 0},
                {"motion", "static"},
                {"speed", 0}};
    }
};

} // namespace

// The expected 520 ms equals 13 frames of 40 ms at 25 fps, although half a second was asked for.
TEST(WatermarkCommandRows, AnswerInTheRecordsShapes) {
    WatermarkCommands h;
    CommandReply probed = h.call("probe_watermark_video", {{"inputPath", h.video.string()}});
    ASSERT_TRUE(probed.ok) << probed.text;
    // `rfind(prefix, 0)` gives 0 only when the text starts with the prefix. The path of the
    // preview is left open, while the order of the keys and the form `25.0` are held.
    EXPECT_EQ(probed.text.rfind("{\"input_path\":\"" + fs::canonical(h.video).string() +
                                    "\",\"duration_ms\":520,"
                                    "\"width\":160,\"height\":90,\"fps\":25.0,\"rotation\":0,\"has_audio\":true,"
                                    "\"preview_path\":\"",
                                0),
              0u)
        << probed.text;
    json probe = json::parse(probed.text);
    EXPECT_EQ(probe["width"], 160);
    EXPECT_EQ(probe["rotation"], 0);
    // The path must come from the probe just made, since the read command accepts nothing but
    // previews in the app's own folder.
    json bytes = h.ok("read_watermark_preview_file", {{"previewPath", probe["preview_path"]}});
    ASSERT_TRUE(bytes.is_array());
    // The picture comes back as an array of byte values; in a PNG the second byte is the letter P.
    EXPECT_EQ(bytes[1], 'P');

    auto app = std::make_shared<Recorder>();
    CommandReply one = h.call("render_add_watermark", {{"request", h.layer()}}, app);
    ASSERT_TRUE(one.ok) << one.text;
    json out = json::parse(one.text);
    // The size is taken from the file on disk, so the whole reply can be compared, closing brace
    // included, and an extra field would fail.
    EXPECT_EQ(one.text, "{\"output_path\":\"" + (h.d / "out" / "clip_wm.mp4").string() +
                            "\",\"duration_ms\":520,\"file_size\":" +
                            std::to_string(fs::file_size(out["output_path"].get<std::string>())) + "}");
    ASSERT_FALSE(app->events.empty());
    EXPECT_EQ(app->events.front().first, "watermark-progress");
    EXPECT_EQ(app->events.back().second["job_id"], "job-7");

    // Two layers give one output. The first render already took `clip_wm.mp4`, so this one gets
    // the suffix `_001`.
    CommandReply two = h.call("render_add_watermarks", {{"requests", json::array({h.layer(), h.layer()})}}, app);
    ASSERT_TRUE(two.ok) << two.text;
    EXPECT_EQ(json::parse(two.text)["output_path"], (h.d / "out" / "clip_wm_001.mp4").string());
}

TEST(WatermarkCommandRows, ReadRequestsStrictlyAndLetTheBodyJudgeAnEmptyList) {
    WatermarkCommands h;
    // An empty list is a well-formed argument; the refusal comes from the rule on layers and has
    // no `invalid args` prefix.
    EXPECT_EQ(h.call("render_add_watermarks", {{"requests", json::array()}}).text, "Add at least one watermark layer");
    json missing = h.layer();
    missing.erase("speed");
    EXPECT_EQ(h.call("render_add_watermark", {{"request", missing}}).text,
              "invalid args `request` for command `render_add_watermark`: missing field `speed`");
    // A number written as a string is not converted. Just the failure is checked here, not its
    // wording.
    json wrong = h.layer();
    wrong["x"] = "4";
    EXPECT_FALSE(h.call("render_add_watermarks", {{"requests", json::array({wrong})}}).ok);
    // The region lacks `height`. The message names the inner field but gives `request` as the
    // argument, without a path to the region.
    json removal = {{"job_id", "j"},
                    {"input_path", h.video.string()},
                    {"output_dir", (h.d / "out").string()},
                    {"output_file_name", "c"},
                    {"mode", "blur"},
                    {"regions", json::array({{{"x", 1}, {"y", 1}, {"width", 5}}})}};
    EXPECT_EQ(h.call("render_remove_watermark", {{"request", removal}}).text,
              "invalid args `request` for command `render_remove_watermark`: missing field `height`");
    // With no region left there is no missing field to trip over, so the request reaches the
    // body's own check.
    removal["regions"] = json::array();
    EXPECT_EQ(h.call("render_remove_watermark", {{"request", removal}}).text, "Select at least one region");
    // No such file was made. Its absence is reported before its extension is judged; an existing
    // .gif gets the format error instead.
    EXPECT_EQ(h.call("read_watermark_image_file", {{"imagePath", (h.d / "a.gif").string()}}).text,
              "io error: No such file or directory (os error 2)");
}
