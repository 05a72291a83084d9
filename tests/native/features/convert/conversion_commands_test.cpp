/*
 * Calls the convert commands by name with JSON arguments and checks the replies, covering how
 * requests are read and how errors come back rather than the conversions themselves. Each test
 * builds its own harness; call() gives the reply with its ok flag and text, while ok() is used
 * where success is expected.
 */
#include <gtest/gtest.h>

#include "features/convert/commands.h"
#include "support/command_harness.h"

using namespace vantrel;
using nlohmann::json;

namespace {
test::CommandHarness harness() { return test::CommandHarness(register_convert_commands, false); }
} // namespace

TEST(ConversionCommands, RequestsAreReadStrictlyInEitherForm) {
    auto h = harness();
    // A list of name and value pairs becomes a JSON object. The fractional fps stands among whole
    // numbers, and the request is refused while it is being read.
    json gif = {{"job_id", "j"},      {"input_path", "/v/a.mp4"}, {"output_dir", "/o"}, {"output_file_name", "a"},
                {"start_time_ms", 0}, {"end_time_ms", 1000},      {"fps", 10.5},        {"output_width", 480}};
    CommandReply r = h.call("convert_video_to_gif", {{"request", gif}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("invalid args `request` for command `convert_video_to_gif`", 0), 0u) << r.text;

    // The array form: a blank job id is the first rule to fail.
    json compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    json conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    // Mixed values become a JSON array, read by position in the order of the request's fields.
    json batch = {" ", "compress", json::array({"/v/a.mp4"}), "/o", "_c", false, 1, compression, conversion};
    r = h.call("process_compress_convert_batch", {{"request", batch}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "批量任务 ID 不能为空");
    // The job id is still blank, yet the type error is reported, so reading the request comes
    // before its rules.
    batch[5] = 1; // overwrite must be a boolean
    r = h.call("process_compress_convert_batch", {{"request", batch}});
    EXPECT_EQ(r.text, "invalid args `request` for command `process_compress_convert_batch`: invalid type: integer `1`, "
                      "expected a boolean");
}

TEST(ConversionCommands, FolderListingAndCancelAnswers) {
    auto h = harness();
    test::write_text(h.d / "f" / "b.mp4", "");
    test::write_text(h.d / "f" / "A.MP4", "");
    // The upper case extension is accepted too, and the result is sorted by name.
    EXPECT_EQ(h.ok("list_video_to_audio_folder", {{"folderPath", (h.d / "f").string()}}),
              json::array({(h.d / "f" / "A.MP4").string(), (h.d / "f" / "b.mp4").string()}));
    CommandReply bad = h.call("list_video_to_audio_folder", {{"folderPath", "relative"}});
    EXPECT_EQ(bad.text, "Invalid video folder");
    // Cancelling an unknown job is answered with false, not with an error.
    EXPECT_EQ(h.ok("cancel_video_to_audio_job", {{"jobId", "nobody"}}), false);
    CommandReply none = h.call("probe_compress_convert_videos", {{"inputPaths", json::array()}});
    EXPECT_EQ(none.text, "请先选择至少一个视频文件");
}
