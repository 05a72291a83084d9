/*
 * Checks which JSON texts the split and recompose records accept, the exact message for a refused
 * one, and the values read from accepted ones. A text can reach a reader as an already parsed
 * value or as raw text, and the helper templates drive these two paths: one serves texts that must
 * read, the other turns a refusal into its message. The first test runs a table of texts against
 * expected messages; the second looks at defaults, positional arrays and nested records.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/split_extract.h"

using namespace vantrel::records;

namespace {

// Reads through both of the engine's paths (parsed value and text); they must agree.
template <class R>
R read_both(const std::string& text) {
    // The cast passes the parsed temporary as a const lvalue, so the reader cannot take it as a
    // movable value. The temporary lives until the end of this statement, and the record is held
    // by value after it.
    R from_value = read_record_from_value<R>(static_cast<const nlohmann::json&>(nlohmann::json::parse(text)));
    (void)read_whole_text<R>(text);
    return from_value;
}

// Gives the parsed-value path's message, or "(read)" when that path accepts the text. The text
// must be well-formed JSON: a syntax error throws nlohmann's own exception, which is not caught
// here and fails the test.
template <class R>
std::string error_of(const std::string& text) {
    try {
        read_record_from_value<R>(static_cast<const nlohmann::json&>(nlohmann::json::parse(text)));
    } catch (const ReadError& e) {
        // Copied into a string because the exception object, and the text what() points to, is
        // gone once the handler ends.
        std::string value_error = e.what();
        // Once the value path has refused, the raw text must be refused too. Only the exception
        // type is compared here, not its message; the streamed text tells which input failed.
        EXPECT_THROW(read_whole_text<R>(text), ReadError) << text;
        return value_error;
    }
    return "(read)";
}

// A valid clip in object form, spliced into a longer text below so that the faulty clip comes
// second in its list.
const char* kClip =
    R"({"input_path":"/v/a.mp4","file_name":"a.mp4","start_ms":0,"end_ms":5,"duration_ms":5,"has_audio":true})";

} // namespace

TEST(SplitRecords, ReadRefusesWhatTheRulesRefuse) {
    struct Case {
        const char* what;
        std::string error; // "" for an accepted text
        // A plain function pointer, so the lambdas stored here must not capture anything.
        std::string (*read)(const std::string&);
        std::string text;
    };
    // Each lambda fixes the record type, which lets one table hold cases for different records
    // behind the same signature.
    auto seg = [](const std::string& t) { return error_of<SplitSegment>(t); };
    auto clip = [](const std::string& t) { return error_of<RecomposeClip>(t); };
    auto file_plan = [](const std::string& t) { return error_of<SplitFilePlan>(t); };
    auto analysis = [](const std::string& t) { return error_of<SplitAnalysisRequest>(t); };
    auto batch = [](const std::string& t) { return error_of<SplitBatchRequest>(t); };
    auto plan = [](const std::string& t) { return error_of<RecomposePlan>(t); };
    auto recompose = [](const std::string& t) { return error_of<RecomposeBatchRequest>(t); };
    // Seven elements with the array left open, so that each case adds its own ending: "]" makes
    // seven, one more list makes eight, and three more values make ten.
    const std::string rb = R"(["j","/o",[],"source",2,2,false)";
    // Messages are compared whole, so wording, backquotes and number format all count: 1.5e3 is
    // parsed as a float and reported as `1500.0`. An integer is accepted for a real field, but a
    // float is refused for an integer one even when it is whole. Seven of nine elements pass
    // because the last two have defaults, while six do not. Leaving out music_paths is fine, yet
    // an explicit null is refused. A nested error names the inner record, as with [2] inside
    // segments.
    const std::vector<Case> cases = {
        {"integer start", "", seg, R"({"start_ms":1500,"end_ms":2})"},
        {"negative passes", "", seg, R"({"start_ms":-5,"end_ms":2})"},
        {"fraction", "invalid type: floating point `1500.0`, expected i64", seg, R"({"start_ms":1500.0,"end_ms":2})"},
        {"exponent", "invalid type: floating point `1500.0`, expected i64", seg, R"({"start_ms":1.5e3,"end_ms":2})"},
        {"text number", "invalid type: string \"1500\", expected i64", seg, R"({"start_ms":"1500","end_ms":2})"},
        {"missing", "missing field `end_ms`", seg, R"({"start_ms":1})"},
        {"extra key ignored", "", seg, R"({"start_ms":1,"end_ms":2,"other":[1]})"},
        {"case matters", "missing field `start_ms`", seg, R"({"Start_ms":1,"end_ms":2})"},
        {"array of two", "", seg, "[0,5000]"},
        {"array of one", "invalid length 1, expected struct SplitSegment with 2 elements", seg, "[0]"},
        {"array of three", "invalid length 3, expected fewer elements in array", seg, "[0,1,2]"},
        {"not a record", "invalid type: string \"x\", expected struct SplitSegment", seg, R"("x")"},
        {"flag as number", "invalid type: integer `1`, expected a boolean", clip,
         R"({"input_path":"a","file_name":"a","start_ms":0,"end_ms":5,"duration_ms":5,"has_audio":1})"},
        {"flag as text", "invalid type: string \"true\", expected a boolean", clip,
         R"({"input_path":"a","file_name":"a","start_ms":0,"end_ms":5,"duration_ms":5,"has_audio":"true"})"},
        {"clip array short", "invalid length 5, expected struct RecomposeClip with 6 elements", clip,
         R"(["a","a",0,5,5])"},
        {"bad nested segment", "invalid length 1, expected struct SplitSegment with 2 elements", file_plan,
         R"({"input_path":"a","file_name":"a","segments":[[0,1],[2]]})"},
        {"plan array short", "invalid length 2, expected struct SplitFilePlan with 3 elements", file_plan,
         R"(["a","a"])"},
        {"any method", "", analysis, R"(["/a.mp4","fixed","x",0.5,0,10])"},
        {"real takes integer", "", analysis, R"(["/a.mp4","scene","high",1,0,10])"},
        {"analysis short", "invalid length 5, expected struct SplitAnalysisRequest with 6 elements", analysis,
         R"(["/a.mp4","scene","high",1,0])"},
        {"batch short", "invalid length 6, expected struct SplitBatchRequest with 7 elements", batch,
         R"(["j","/o",[],"video_audio","mp3","fast"])"},
        {"recompose plan short", "invalid length 3, expected struct RecomposePlan with 4 elements", plan, R"([1,2,3])"},
        {"bad clip in plan", "invalid type: integer `1`, expected a boolean", plan,
         std::string(R"({"index":1,"target_duration_ms":1,"estimated_duration_ms":1,"clips":[)") + kClip +
             R"(,["a","a",0,5,5,1]]})"},
        {"seven of nine", "", recompose, rb + "]"},
        {"eight of nine", "", recompose, rb + R"(,["/m.mp3"]])"},
        {"six of nine", "invalid length 6, expected struct RecomposeBatchRequest with 9 elements", recompose,
         R"(["j","/o",[],"source",2,2])"},
        {"ten of nine", "invalid length 10, expected fewer elements in array", recompose, rb + R"(,[],1,0])"},
        {"null music", "invalid type: null, expected a sequence", recompose,
         R"({"job_id":"j","output_dir":"/o","plans":[],"aspect_ratio":"1:1","source_width":1,"source_height":1,"remove_audio":true,"music_paths":null})"},
        {"null volume", "invalid type: null, expected f64", recompose,
         R"({"job_id":"j","output_dir":"/o","plans":[],"aspect_ratio":"1:1","source_width":1,"source_height":1,"remove_audio":true,"music_volume":null})"},
    };
    // EXPECT, not ASSERT, so one failing case does not stop the rest; what labels it in the
    // output.
    for (const Case& c : cases) {
        std::string got = c.read(c.text);
        // An empty expected error means the text must be accepted, which error_of reports as
        // "(read)".
        if (c.error.empty()) EXPECT_EQ(got, "(read)") << c.what;
        else EXPECT_EQ(got, c.error) << c.what;
    }
}

TEST(SplitRecords, DefaultsAndValuesAsRead) {
    // Array elements are taken by position: the first is start_ms, the second end_ms.
    auto seg = read_both<SplitSegment>("[0,5000]");
    EXPECT_EQ(seg.start_ms, 0);
    EXPECT_EQ(seg.end_ms, 5000);

    // Both music keys are left out, so the defaults apply: no paths and a volume of 0.35.
    auto bare = read_both<RecomposeBatchRequest>(
        R"({"job_id":"j","output_dir":"/o","plans":[],"aspect_ratio":"1:1","source_width":1,"source_height":1,"remove_audio":true})");
    EXPECT_TRUE(bare.music_paths.empty());
    EXPECT_DOUBLE_EQ(bare.music_volume, 0.35);

    // A volume written as the integer 1 must arrive as the real 1.0 and not fall back to 0.35.
    auto one = read_both<RecomposeBatchRequest>(
        R"({"job_id":"j","output_dir":"/o","plans":[],"aspect_ratio":"1:1","source_width":1,"source_height":1,"remove_audio":true,"music_paths":[],"music_volume":1})");
    EXPECT_DOUBLE_EQ(one.music_volume, 1.0);

    // The eighth element fills music_paths; the missing ninth leaves music_volume at its default.
    auto eight = read_both<RecomposeBatchRequest>(R"(["j","/o",[],"source",2,2,false,["/m.mp3"]])");
    EXPECT_EQ(eight.music_paths, std::vector<std::string>{"/m.mp3"});
    EXPECT_DOUBLE_EQ(eight.music_volume, 0.35);

    // Mixes the two forms: the plan and its first segment are arrays, while the second segment is
    // an object with end_ms written first. Its values must follow the names, giving start 3 and
    // end 9, not the written order.
    auto plan = read_both<SplitBatchRequest>(
        R"({"job_id":"j","output_dir":"/o","plans":[["/a.mp4","a.mp4",[[0,1],{"end_ms":9,"start_ms":3}]]],"output_content":"video_audio","audio_format":"mp3","process_mode":"precise","folder_mode":"single"})");
    // ASSERT stops the test here if a list has the wrong size, since the lines below index into
    // it.
    ASSERT_EQ(plan.plans.size(), 1u);
    ASSERT_EQ(plan.plans[0].segments.size(), 2u);
    EXPECT_EQ(plan.plans[0].segments[1].start_ms, 3);
    EXPECT_EQ(plan.plans[0].segments[1].end_ms, 9);
}
