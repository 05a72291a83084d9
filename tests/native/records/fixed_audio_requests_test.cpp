/*
 * Parses the JSON of a fixed-audio render request and prints its progress record. The requests are
 * assembled from text, so a case can put a wrong value in one place and leave the rest valid. The
 * good requests settle what absent, null and empty fields become; the bad ones must end in a
 * ReadError.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/fixed_audio_requests.h"

using namespace vantrel::records;

namespace {

// Valid as it stands, without shot_id and hold_tail_ms, so their defaults can be seen. Its last
// character must stay the closing brace, because with_clip_key inserts just before it.
const std::string kClip =
    R"({"material_id":"m1","source_path":"/v/a.mp4","source_name":"a.mp4","source_width":1920,"source_height":1080,)"
    R"("start_ms":0,"end_ms":1000,"duration_ms":1000,"order":0,"trimmed_to_audio_end":true})";

// Both arguments go in as raw JSON. The clip need not be an object, and extra must bring its own
// leading comma, since it lands after the closing bracket of the clips.
std::string request_with(const std::string& clip, const std::string& extra = "") {
    return R"({"job_id":"j1","audio_path":"/a/s.mp3","audio_duration_ms":1000,"output_dir":"/out",)"
           R"("output_file_name":"x","aspect_ratio":"9:16","fit_mode":"cover","source_width":1080,)"
           R"("source_height":1920,"clips":[)" +
           clip + "]" + extra + "}";
}

std::string with_clip_key(const std::string& key_value) {
    std::string c = kClip;
    // size() - 1 is the index of the closing brace, so the new key becomes the last one of the
    // clip. The comma is added here; key_value must not start with one.
    c.insert(c.size() - 1, "," + key_value);
    return c;
}

} // namespace

TEST(FixedAudioRequest, ReadsTheOptionalAndDefaultedFields) {
    // The unknown key "extra" does not stop the reading.
    const FixedAudioRenderRequest r = read_fixed_audio_render_request_json(request_with(kClip, R"(,"extra":1)"));
    EXPECT_EQ(r.render_mode, std::nullopt);
    ASSERT_EQ(r.clips.size(), 1u);
    EXPECT_EQ(r.clips[0].hold_tail_ms, 0);
    EXPECT_EQ(r.clips[0].shot_id, std::nullopt);
    EXPECT_EQ(r.background_music_volume, std::nullopt);

    // A null render_mode is accepted, while an empty shot_id stays present and differs from a
    // missing one. The whole number 1 is read as the double 1.0.
    const FixedAudioRenderRequest s = read_fixed_audio_render_request_json(
        request_with(with_clip_key(R"("shot_id":"","hold_tail_ms":200,"source_usable_duration_ms":null)"),
                     R"(,"render_mode":null,"background_music_volume":1,"head_skip_ms":500)"));
    EXPECT_EQ(s.clips[0].shot_id, std::optional<std::string>(""));
    EXPECT_EQ(s.clips[0].hold_tail_ms, 200);
    EXPECT_EQ(s.background_music_volume, std::optional<double>(1.0));
    EXPECT_EQ(s.head_skip_ms, std::optional<int64_t>(500));
}

TEST(FixedAudioRequest, RefusesWrongTypesWholeNumbersOnly) {
    struct Case {
        const char* name;
        std::string text;
        // An empty text is found in whatever the error says, so those cases check just that a
        // ReadError is thrown.
        const char* names; // what the reader's text must mention
    };
    // 1200.0 is refused although its value is whole: the fraction in the text makes it a float.
    // The "clips an object" case is written out in full because request_with puts its clip inside
    // an array.
    const Case cases[] = {
        {"hold_tail_ms null", request_with(with_clip_key(R"("hold_tail_ms":null)")), ""},
        {"start_ms 1200.0",
         request_with(
             R"({"material_id":"m1","source_path":"/v/a.mp4","source_name":"a.mp4","source_width":1920,"source_height":1080,"start_ms":1200.0,"end_ms":1000,"duration_ms":1000,"order":0})"),
         ""},
        {"duration_ms 1.5e3",
         request_with(
             R"({"material_id":"m1","source_path":"/v/a.mp4","source_name":"a.mp4","source_width":1920,"source_height":1080,"start_ms":0,"end_ms":1000,"duration_ms":1.5e3,"order":0})"),
         ""},
        {"clips an object",
         R"({"job_id":"j1","audio_path":"/a","audio_duration_ms":1,"output_dir":"/o","output_file_name":"x","aspect_ratio":"1:1","fit_mode":"cover","source_width":1,"source_height":1,"clips":{}})",
         "sequence"},
        {"render_mode a number", request_with(kClip, R"(,"render_mode":3)"), ""},
        {"order missing",
         request_with(
             R"({"material_id":"m1","source_path":"/v/a.mp4","source_name":"a.mp4","source_width":1920,"source_height":1080,"start_ms":0,"end_ms":1000,"duration_ms":1000})"),
         "order"},
        {"a clip that is a text", request_with(R"("clip")"), "struct FixedAudioPlanClip"},
        {"the request a number", "5", "struct FixedAudioRenderRequest"},
    };
    for (const auto& c : cases) {
        try {
            read_fixed_audio_render_request_json(c.text);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(FixedAudioProgress, IsCompactWithTheFractionWritten) {
    EXPECT_EQ(write_fixed_audio_progress_compact({"job 1", 99.0, 1500}),
              R"({"job_id":"job 1","progress":99.0,"out_time_ms":1500})");
    EXPECT_EQ(write_fixed_audio_progress_compact({"j", 83.07692307692308, 0}),
              R"({"job_id":"j","progress":83.07692307692308,"out_time_ms":0})");
    // JSON has no NaN, so null is written and the record stays parsable.
    EXPECT_EQ(write_fixed_audio_progress_compact({"j", std::nan(""), 0}),
              R"({"job_id":"j","progress":null,"out_time_ms":0})");
}
