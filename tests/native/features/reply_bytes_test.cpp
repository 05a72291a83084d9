// The exact bytes of the features' replies and event payloads: key order,
// escapes, null for an absent value, floats with their fraction, empty lists.
// The page reads them as they stand, and signatures hash some of them.
#include <gtest/gtest.h>

#include "features/convert/compress_convert_service.h"
#include "features/convert/conversion_test_support.h"
#include "features/convert/gif_service.h"
#include "features/convert/video_to_audio_service.h"
#include "features/planning/combination_service.h"
#include "features/project/export_service.h"
#include "features/project/store_rows.h"
#include "features/split/split_extract_service.h"
#include "features/system/environment_service.h"
#include "records/tool_results.h"
#include "support/temp_dir.h"

using namespace vantrel;
using namespace vantrel::combination;
using namespace vantrel::exports;
using namespace vantrel::split;
using vantrel::store::json_text_array;

namespace {

// A text that needs each kind of escape.
const std::string kOdd = "q\"\\\n\x01中";
const char* const kOddJson = R"("q\"\\\n\u0001中")";

// One writer call already made, next to the text it must equal. The name is only printed when the
// two differ, to tell which case failed.
struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Returns a std::string so that a literal can be joined to it with +, which two bare character
// pointers would not allow.
std::string odd_json() { return kOddJson; }

// Most cases fill a record by position, so reordering the fields of a result struct shifts values
// here even when the writer is unchanged. The expected text is spelled out by hand rather than
// built from the record, which is what pins key names and key order.
std::vector<Case> reply_cases() {
    std::vector<Case> cases;

    // The odd text sits in the path, the first key, so the escaped value is followed by the rest
    // of the object and a badly closed string would show.
    GifProbeResult gif{kOdd, "a.mp4", 2500, 640, 360, 29.97, "/c/p.mp4", "/o", "a"};
    cases.push_back({"gif probe", write_gif_probe_result(gif),
                     R"({"file_path":)" + odd_json() +
                         R"(,"file_name":"a.mp4","duration_ms":2500,"width":640,"height":360,"fps":29.97,)"
                         R"("preview_path":"/c/p.mp4","suggested_output_dir":"/o","suggested_file_name":"a"})"});
    // A whole frame rate must keep its fraction, 30 becoming 30.0, while the integer fields beside
    // it stay bare. Empty texts are written as "" and not as null.
    cases.push_back({"gif probe, whole fps", write_gif_probe_result({"/v.mp4", "", 0, 0, 0, 30, "", "", ""}),
                     R"({"file_path":"/v.mp4","file_name":"","duration_ms":0,"width":0,"height":0,"fps":30.0,)"
                     R"("preview_path":"","suggested_output_dir":"","suggested_file_name":""})"});

    // A negative time passes through as it is, without being clamped to zero.
    cases.push_back({"tool progress", records::tool_job_progress_json("j", 12.5, -3, kOdd),
                     R"({"job_id":"j","progress":12.5,"out_time_ms":-3,"message":)" + odd_json() + "}"});
    // JSON has no spelling for NaN, so the progress becomes null and the key stays in place.
    cases.push_back({"tool progress, not finite", records::tool_job_progress_json("j", NAN, 0, ""),
                     R"({"job_id":"j","progress":null,"out_time_ms":0,"message":""})"});

    // Two videos and one failure show the commas between list entries and the change from one list
    // to the next. A video with no audio has an empty codec text, not null, and 25 and 0.5 cover a
    // rate with and without a whole value.
    CompressConvertProbeList probes;
    probes.videos.push_back({"/v/a.mp4", "a.mp4", 1000, 2, 4, 25, 77, "h264", "", false, "/v"});
    probes.videos.push_back({"/v/b.mp4", "b.mp4", 0, 0, 0, 0.5, 0, "hevc", "aac", true, ""});
    probes.failed.push_back({kOdd, "坏"});
    cases.push_back({"compress probe list", write_compress_convert_probe_list(probes),
                     R"({"videos":[{"file_path":"/v/a.mp4","file_name":"a.mp4","duration_ms":1000,"width":2,)"
                     R"("height":4,"fps":25.0,"file_size":77,"video_codec":"h264","audio_codec":"",)"
                     R"("has_audio":false,"suggested_output_dir":"/v"},{"file_path":"/v/b.mp4","file_name":"b.mp4",)"
                     R"("duration_ms":0,"width":0,"height":0,"fps":0.5,"file_size":0,"video_codec":"hevc",)"
                     R"("audio_codec":"aac","has_audio":true,"suggested_output_dir":""}],"failed":[{"path":)" +
                         odd_json() + R"(,"reason":"坏"}]})"});

    // The counts are written as given and not worked out from the list: the total is 3 although
    // only two results follow.
    CompressConvertBatchResult batch{3, 1, 2, {}};
    batch.results.push_back({"/a", "/o/a.mp4", "completed", std::nullopt, 10, 4, 900});
    // The failed entry swaps the absent values around: output path and output size turn to null,
    // while the error message, null in the entry before, now carries text.
    batch.results.push_back({"rel", std::nullopt, "failed", kOdd, 0, std::nullopt, 0});
    cases.push_back({"compress batch", write_compress_convert_batch_result(batch),
                     R"({"total":3,"completed":1,"failed":2,"results":[{"input_path":"/a","output_path":"/o/a.mp4",)"
                     R"("status":"completed","error_message":null,"original_size":10,"output_size":4,)"
                     R"("duration_ms":900},{"input_path":"rel","output_path":null,"status":"failed","error_message":)" +
                         odd_json() + R"(,"original_size":0,"output_size":null,"duration_ms":0}]})"});
    // A default record must still write every key, with zeros and an empty list.
    cases.push_back({"compress batch, empty", write_compress_convert_batch_result({}),
                     R"({"total":0,"completed":0,"failed":0,"results":[]})"});

    // Here the reason goes under error_code, not error_message as in the compress batch, and a
    // canceled file is counted apart from the failed ones.
    VideoToAudioBatchResult audio{2, 1, 0, 1, {}};
    audio.files.push_back({"/a.mp4", "/o/a.mp3", "completed", std::nullopt, 1234});
    audio.files.push_back({"/b.mp4", std::nullopt, "canceled", "canceled", std::nullopt});
    cases.push_back({"video to audio batch", write_video_to_audio_batch_result(audio),
                     R"({"total":2,"completed":1,"failed":0,"canceled":1,"files":[{"input_path":"/a.mp4",)"
                     R"("output_path":"/o/a.mp3","status":"completed","error_code":null,"output_size":1234},)"
                     R"({"input_path":"/b.mp4","output_path":null,"status":"canceled","error_code":"canceled",)"
                     R"("output_size":null}]})"});

    // The second entry is a default record, so this also fixes the defaults: empty texts, zeros, a
    // frame rate of 0.0 and false.
    cases.push_back({"split inputs", write_split_video_info_list_compact({{kOdd, "n", 1, 2, 3, 23.976, true}, {}}),
                     "[{\"file_path\":" + odd_json() +
                         R"(,"file_name":"n","duration_ms":1,"width":2,"height":3,"fps":23.976,"has_audio":true},)"
                         R"({"file_path":"","file_name":"","duration_ms":0,"width":0,"height":0,"fps":0.0,)"
                         R"("has_audio":false}])"});
    cases.push_back({"split inputs, none", write_split_video_info_list_compact({}), "[]"});
    // The total is the largest unsigned 64-bit value, 2^64 - 1. Passing it through a signed
    // integer or a double on the way out would change the digits.
    cases.push_back({"split progress", split_extract_progress_json("j", 2, 18446744073709551615u, kOdd, "running"),
                     R"({"job_id":"j","completed":2,"total":18446744073709551615,"current_file":)" + odd_json() +
                         R"(,"status":"running"})"});
    // Paths and errors are separate lists of plain texts, and their lengths need not match the two
    // counts: one path for one completed, two errors for two failed, each list keeping its order.
    cases.push_back({"split batch", write_split_batch_result_compact({1, 2, {"/o/1.mp4"}, {kOdd, "e"}}),
                     R"({"completed":1,"failed":2,"output_paths":["/o/1.mp4"],"errors":[)" + odd_json() + R"(,"e"]})"});
    cases.push_back({"split batch, empty", write_split_batch_result_compact({}),
                     R"({"completed":0,"failed":0,"output_paths":[],"errors":[]})"});

    // The number of possible combinations is held and written as text, since it can outgrow any
    // 64-bit integer; the value here is 2^128.
    GenerateCombinationsResult gen{2, 1, "340282366920938463463374607431768211456", {}, {kOdd}};
    // The last field already holds JSON but is written as a string, so its quotes are escaped a
    // second time: {"k":[1]} comes out as "{\"k\":[1]}". The reader has to parse it separately.
    gen.combinations.push_back({"sig", 7, {{"g1", "组", "a1", kOdd}, {"g2", "", "a2", "b"}}, R"({"k":[1]})"});
    cases.push_back({"generated combinations", write_generate_combinations_result_compact(gen),
                     R"({"requested_count":2,"actual_count":1,"total_combinations":)"
                     R"("340282366920938463463374607431768211456","combinations":[{"signature":"sig",)"
                     R"("sequence_number":7,"selection":[{"shot_group_id":"g1","shot_group_name":"组",)"
                     R"("asset_id":"a1","asset_name":)" +
                         odd_json() +
                         R"(},{"shot_group_id":"g2","shot_group_name":"","asset_id":"a2","asset_name":"b"}],)"
                         R"("combination_json":"{\"k\":[1]}"}],"conflicts":[)" +
                         odd_json() + "]}"});
    // An unset total is the empty text, not "0".
    cases.push_back({"generated combinations, none", write_generate_combinations_result_compact({}),
                     R"({"requested_count":0,"actual_count":0,"total_combinations":"","combinations":[],)"
                     R"("conflicts":[]})"});

    // An empty text still counts as an element and must not be dropped from the array.
    cases.push_back({"text array", json_text_array({kOdd, ""}), "[" + odd_json() + R"(,""])"});
    cases.push_back({"text array, empty", json_text_array({}), "[]"});

    // One encoder that works and one that does not; the working one writes its error as "" rather
    // than null.
    EncoderTestResult ok{"libx264", true, 3, "", "2026-01-02T03:04:05Z"};
    EncoderTestResult bad{"h264_nvenc", false, 0, kOdd, "t"};
    cases.push_back({"encoder tests", write_encoder_test_results_compact({ok, bad}),
                     R"([{"encoder_name":"libx264","available":true,"test_time":3,"error_message":"",)"
                     R"("tested_at":"2026-01-02T03:04:05Z"},{"encoder_name":"h264_nvenc","available":false,)"
                     R"("test_time":0,"error_message":)" +
                         odd_json() + R"(,"tested_at":"t"}])"});
    cases.push_back({"encoder tests, none", write_encoder_test_results_compact({}), "[]"});

    // Only some fields are set, so the rest show how each kind of unset value is written: the
    // ffprobe path and version as null, the directories as "", the flag as false and the warnings
    // as an empty list.
    EnvironmentReport env;
    env.ffmpeg_path = "/bin/ffmpeg";
    env.ffmpeg_ok = true;
    env.ffmpeg_version = kOdd;
    env.encoders = {"libx264", "aac"};
    env.hardware_encoders = {"h264_vaapi"};
    env.temp_dir = "/t";
    env.temp_writable = true;
    // The largest unsigned 64-bit value again, this time for a byte count that must stay an exact
    // integer.
    env.free_space_bytes = 18446744073709551615u;
    env.database_path = "/d/db";
    env.portable = true;
    cases.push_back({"environment report", write_environment_report_compact(env),
                     R"({"ffmpeg_path":"/bin/ffmpeg","ffprobe_path":null,"ffmpeg_ok":true,"ffprobe_ok":false,)"
                     R"("ffmpeg_version":)" +
                         odd_json() +
                         R"(,"ffprobe_version":null,"encoders":["libx264","aac"],"hardware_encoders":["h264_vaapi"],)"
                         R"("temp_dir":"/t","temp_writable":true,"free_space_bytes":18446744073709551615,)"
                         R"("database_path":"/d/db","data_dir":"","projects_dir":"","cache_dir":"","logs_dir":"",)"
                         R"("backups_dir":"","portable":true,"warnings":[]})"});
    return cases;
}

} // namespace

TEST(ReplyBytes, EachReplyIsWrittenExactly) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
    // case that differs.
    for (const Case& c : reply_cases()) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

// Unlike the compact replies above, the manifest is laid out over lines, with a space after each
// colon and no newline after the closing brace. Format, version and config entry are not set here,
// so their defaults are checked too.
TEST(ReplyBytes, PackageManifestIsIndentedTwoSpacesALevel) {
    ProjectPackageManifest m;
    m.exported_at = "2026-01-02T03:04:05Z";
    m.project_name = kOdd;
    // An empty list stays on its key's line as [] instead of opening a block. The format and
    // config entry come from the constants, so the test follows a change to either.
    EXPECT_EQ(write_package_manifest_json(m), "{\n"
                                              "  \"format\": \"" +
                                                  std::string(kPackageFormat) +
                                                  "\",\n"
                                                  "  \"format_version\": 1,\n"
                                                  "  \"exported_at\": \"2026-01-02T03:04:05Z\",\n"
                                                  "  \"project_name\": " +
                                                  odd_json() +
                                                  ",\n"
                                                  "  \"config_file\": \"" +
                                                  kPackageConfigEntry +
                                                  "\",\n"
                                                  "  \"asset_files\": []\n"
                                                  "}");
    // The largest unsigned 32-bit value, which would turn negative if it were written as a signed
    // 32-bit number.
    m.format_version = 4294967295u;
    // Two entries are needed to see the comma between objects. Braces sit four spaces in and keys
    // six, and empty texts keep their keys.
    m.asset_files = {{"i1", "n1", "/o/1.mp4", "assets/videos/n1.mp4", "s1"}, {"i2", "", "", "", ""}};
    EXPECT_EQ(write_package_manifest_json(m), "{\n"
                                              "  \"format\": \"" +
                                                  std::string(kPackageFormat) +
                                                  "\",\n"
                                                  "  \"format_version\": 4294967295,\n"
                                                  "  \"exported_at\": \"2026-01-02T03:04:05Z\",\n"
                                                  "  \"project_name\": " +
                                                  odd_json() +
                                                  ",\n"
                                                  "  \"config_file\": \"" +
                                                  kPackageConfigEntry +
                                                  "\",\n"
                                                  "  \"asset_files\": [\n"
                                                  "    {\n"
                                                  "      \"id\": \"i1\",\n"
                                                  "      \"name\": \"n1\",\n"
                                                  "      \"original_path\": \"/o/1.mp4\",\n"
                                                  "      \"relative_path\": \"assets/videos/n1.mp4\",\n"
                                                  "      \"sha256\": \"s1\"\n"
                                                  "    },\n"
                                                  "    {\n"
                                                  "      \"id\": \"i2\",\n"
                                                  "      \"name\": \"\",\n"
                                                  "      \"original_path\": \"\",\n"
                                                  "      \"relative_path\": \"\",\n"
                                                  "      \"sha256\": \"\"\n"
                                                  "    }\n"
                                                  "  ]\n"
                                                  "}");
}

// Runs the two batch functions themselves, not just their writers, with inputs that are rejected.
// No real media is needed, and the sink records the events as the page would get them.
TEST(ReplyBytes, BatchEventsForInputsThatFailTheirCheck) {
    test::TempDir d;
    test::RecordingSink sink;
    CompressConvertBatchRequest compress;
    compress.job_id = "c-1";
    compress.mode = "compress";
    // A relative path is enough to fail the check, so no file has to exist.
    compress.input_paths = {"rel.mp4"};
    compress.output_dir = (d / "out").string();
    compress.output_suffix = "_c";
    // These settings have to be filled for the request, but none of them shows up in the expected
    // event.
    compress.compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    compress.conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    process_compress_convert_batch(compress, d / "root", &sink);
    // ASSERT stops the test here if there is no event, before the next line reads the first one.
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].text,
              R"({"job_id":"c-1","input_path":"rel.mp4","output_path":null,"file_index":0,"total_files":1,)"
              R"("file_progress":100.0,"overall_progress":0.0,"status":"failed","message":"文件预检查失败",)"
              R"("error_message":"文件路径必须是绝对路径"})");

    JobRegistry jobs;
    // The input lies in the temporary directory but is never created, which is what yields
    // invalid_file.
    VideoToAudioBatchRequest audio{"a-1", {(d / "gone.mp4").string()}, (d / "out").string()};
    process_video_to_audio_batch(audio, d / "root", jobs, &sink);
    auto events = sink.events();
    // The sink still holds the compress event from above, so two or more means that the audio
    // batch added at least one of its own. Only the last event is compared, leaving room for
    // earlier ones.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().name, kVideoToAudioProgressEvent);
    // The progress values are the reverse of the compress event: the rejected file stays at 0.0
    // while the batch, having no other input, ends at 100.0.
    EXPECT_EQ(events.back().text, R"({"job_id":"a-1","input_path":")" + (d / "gone.mp4").string() +
                                      R"(","file_progress":0.0,"overall_progress":100.0,"status":"failed",)"
                                      R"("output_path":null,"error_code":"invalid_file"})");
}
