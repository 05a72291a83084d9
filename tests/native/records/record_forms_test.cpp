// The shared JSON-form rules, shown on the records that carry each case.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/record_engine.h"
#include "records/records.h"
#include "records_samples.h"
#include "records_test_util.h"

namespace vantrel::records {
namespace {

using nlohmann::json;
using testing::array_form;
using testing::declared_values;
using testing::error_of;

// All ten project fields in declared order. "1080" occurs once, as the width, and tests below rely
// on that to swap it.
const char* kProjectText =
    R"({"id":"p","name":"n","description":"","aspect_ratio":"9:16","width":1080,"height":1920,"fps":30,"output_dir":"","created_at":"c","updated_at":"u"})";

// Puts the literal in unquoted, so it can be any JSON value: with_width("null") gives
// "width":null.
std::string with_width(const std::string& literal) {
    std::string t = kProjectText;
    t.replace(t.find("1080"), 4, literal);
    return t;
}

// Sends one literal through both readers, which must agree on the message; only the text reader
// adds a position.
TEST(RecordForms, IntegerKindsFromTextAndValue) {
    struct Case {
        const char* literal;
        const char* message; // "" when accepted
    };
    // Two messages separate the failures. 2^63 is still an integer to the parser, but too large
    // for i64, so it is an invalid value. 2^64 no longer fits 64 bits and has become a float by
    // then, so it is an invalid type. 1e3 and -0 are floats as well, even though they name whole
    // numbers.
    const Case cases[] = {
        {"-1", ""},
        {"0", ""},
        {"9223372036854775807", ""},
        {"-9223372036854775808", ""},
        {"1080.0", "invalid type: floating point `1080.0`, expected i64"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"-0", "invalid type: floating point `-0.0`, expected i64"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"\"1080\"", "invalid type: string \"1080\", expected i64"},
        {"null", "invalid type: null, expected i64"},
        {"true", "invalid type: boolean `true`, expected i64"},
        {"[]", "invalid type: sequence, expected i64"},
        {"{}", "invalid type: map, expected i64"},
    };
    for (const auto& c : cases) {
        std::string text = with_width(c.literal);
        std::string from_value = error_of([&] { read_project_value(parse_json_value(text)); });
        EXPECT_EQ(from_value, c.message) << c.literal;
        std::string from_text = error_of([&] { read_project_json(text); });
        // An empty message marks an accepted literal, for which there is no position to work out.
        if (*c.message) {
            // the position is just after a scalar, just before [ or {
            size_t at = text.find(c.literal) + (c.literal[0] == '[' || c.literal[0] == '{' ? 0 : strlen(c.literal));
            // find counts from 0, so its result is the number of bytes before the literal. The
            // width starts after 68 bytes: null is reported at column 72, its last byte, and [] at
            // column 68, the colon before it.
            EXPECT_EQ(from_text, std::string(c.message) + " at line 1 column " + std::to_string(at)) << c.literal;
        } else {
            EXPECT_EQ(from_text, "") << c.literal;
        }
    }
    // The number arrives unchanged; a negative width is not refused by the reader.
    EXPECT_EQ(read_project_json(with_width("-1")).width, -1);
}

TEST(RecordForms, FloatFieldsTakeIntegersAndWriteBackWithPoint) {
    Asset a = testing::sample_asset();
    json v = json::parse(write_asset_compact(a));
    // Stored as a JSON integer, which a float field converts to 30.0.
    v["fps"] = 30;
    Asset back = read_asset_value(v);
    EXPECT_EQ(back.fps, 30.0);
    // The point is kept on writing, so the field looks like a float again after having come in as
    // 30.
    EXPECT_NE(write_asset_compact(back).find("\"fps\":30.0,"), std::string::npos);
    v["fps"] = nullptr;
    EXPECT_EQ(error_of([&] { read_asset_value(v); }), "invalid type: null, expected f64");
    // not finite: written as null, which no reader takes back
    a.fps = std::nan("");
    std::string text = write_asset_compact(a);
    EXPECT_NE(text.find("\"fps\":null,"), std::string::npos);
    // The message itself is 32 bytes; the two more take in the start of " at line", which shows
    // that a position follows without fixing its numbers.
    EXPECT_EQ(error_of([&] { read_asset_json(text); }).substr(0, 34), "invalid type: null, expected f64 a");
}

TEST(RecordForms, DuplicateFieldWithLineAndColumn) {
    const std::string text = "{\n  \"id\": \"a\",\n  \"name\": \"n\",\n  \"id\": \"b\"\n}";
    EXPECT_EQ(error_of([&] { read_project_json(text); }), "duplicate field `id` at line 4 column 6");
    // a first null counts as set
    const std::string twice = R"({"voiceover_path":null,"voiceover_path":"x"})";
    // The many fields missing from this object are not reported: the repeat is met while reading,
    // and missing fields are looked for after the closing brace.
    EXPECT_EQ(error_of([&] { read_shot_group_json(twice); }), "duplicate field `voiceover_path` at line 1 column 39");
    // the same object as a parsed value keeps the last one, no error
    json v = json::parse(kProjectText);
    std::string dup = std::string(kProjectText);
    // Puts another name in front of all the other members, so the original one becomes the repeat.
    dup.insert(1, R"("name":"first",)");
    EXPECT_EQ(read_project_value(parse_json_value(dup)).name, "n");
    // The repeated key ends at byte 31: the inserted member takes bytes 2 to 16, the id member
    // follows up to byte 25, and "name" with its quotes takes six more.
    EXPECT_EQ(error_of([&] { read_project_json(dup); }), "duplicate field `name` at line 1 column 31");
}

TEST(RecordForms, MissingFieldsInDeclaredOrderAfterTheObject) {
    struct Case {
        std::function<void()> read;
        const char* message;
    };
    // Of several missing fields the first in declared order is named. Keys match by exact case, so
    // "ID" does not count as id, but as an unknown member next to it. The position is the object's
    // closing brace: 19 in the third case, where a space still follows.
    const Case cases[] = {
        {[] { read_project_json("{}"); }, "missing field `id` at line 1 column 2"},
        {[] { read_project_value(json::object()); }, "missing field `id`"},
        {[] { read_project_json(R"({"ID":"x","id":"p"} )"); }, "missing field `name` at line 1 column 19"},
        {[] { read_asset_tags_json("{}"); }, "missing field `topic` at line 1 column 2"},
        {[] { read_plan_video_segment_value(json::parse(R"({"asset_name":"a","trim_start_ms":0})")); },
         "missing field `asset_id`"},
        {[] { read_combination_rule_config_value(json::object()); }, "missing field `enforce_topic_consistency`"},
        {[] {
             // Both removed fields are required; project_id is declared first and version last, so
             // project_id is the one reported.
             json v = json::parse(write_global_settings_compact(default_global_settings("p")));
             v.erase("project_id");
             v.erase("version");
             read_global_settings_value(v);
         },
         "missing field `project_id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.read), c.message);
}

TEST(RecordForms, OrderOfErrorsTextVersusValue) {
    // Both width and fps bad, width first in the text: text reports width,
    // a value visits keys sorted and reports fps.
    json v = json::parse(write_asset_compact(testing::sample_asset()));
    // The rest of the record stays valid here, so the outcome depends only on which of the two bad
    // fields is visited first.
    v["width"] = "w";
    v["fps"] = "f";
    // Lacks nearly all required fields, yet the bad width is reported, since it is met before the
    // end of the object.
    std::string text = R"({"width":"w","fps":"f"})";
    EXPECT_EQ(error_of([&] { read_asset_json(text); }), "invalid type: string \"w\", expected i64 at line 1 column 12");
    // "fps" sorts before "width", so it is visited first even though it is declared and written
    // later.
    EXPECT_EQ(error_of([&] { read_asset_value(v); }), "invalid type: string \"f\", expected f64");
    // A bad value wins over a missing field, in both sources.
    v.erase("id");
    // The missing id is noticed only after the members that are present have been read, and fps
    // has failed by then.
    EXPECT_EQ(error_of([&] { read_asset_value(v); }), "invalid type: string \"f\", expected f64");
    // Mutex rule: created_at sorts before enabled.
    json rule = json::parse(R"({"enabled":1,"created_at":2})");
    EXPECT_EQ(error_of([&] { read_asset_mutex_rule_value(rule); }), "invalid type: integer `2`, expected a string");
    // In the text enabled comes first, so its 1 at column 12 is reported and created_at is not
    // reached.
    EXPECT_EQ(error_of([&] { read_asset_mutex_rule_json(R"({"enabled":1,"created_at":2})"); }),
              "invalid type: integer `1`, expected a boolean at line 1 column 12");
}

TEST(RecordForms, EscapedKeyMatchesAndUnknownKeysAreSkipped) {
    std::string text = kProjectText;
    text.replace(text.find("\"id\""), 4, R"("\u0069d")");
    EXPECT_EQ(read_project_json(text).id, "p");
    // unknown keys: any well-formed value, skipped; a malformed one still fails
    std::string extra = std::string(kProjectText);
    // "Name" differs from name by its case. If it were matched, the 5 would fail as a name, and
    // name would also be a repeat.
    extra.insert(1, R"("x":[{"a":[1,{"b":null}]}],"Name":5,)");
    EXPECT_EQ(read_project_json(extra), read_project_json(kProjectText));
    std::string bad = std::string(kProjectText);
    // The brace at column 9 stands where an element is due. Skipping still checks the syntax of
    // what it passes over.
    bad.insert(1, R"("x":[1,}],)");
    EXPECT_EQ(error_of([&] { read_project_json(bad); }), "expected value at line 1 column 9");
}

TEST(RecordForms, RecordDepthCountsIntoTheLimit) {
    // The record object is level 1, so an extra member may nest 126 levels more.
    auto with_extra = [](int depth) {
        // Adds an unknown member holding depth nested arrays to a valid project.
        std::string t = kProjectText;
        t.insert(1, "\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
        return t;
    };
    EXPECT_EQ(error_of([&] { read_project_json(with_extra(126)); }), "");
    // With the record itself this makes 128 levels. The arrays start at column 6, after the brace
    // and "x":, so the 127th bracket is at column 132.
    EXPECT_EQ(error_of([&] { read_project_json(with_extra(127)); }), "recursion limit exceeded at line 1 column 132");
}

// A field with a default may be left out, but a null is not taken as absent: it fails like any
// other wrong type.
TEST(RecordForms, DefaultedAbsentVersusNull) {
    struct Case {
        std::string compact; // a full record's compact text
        const char* key;
        const char* null_message;
        std::function<void(const json&)> read;
        std::function<void(const json&)> check_absent; // reads it without the key
    };
    auto shot = [](const json& v) { return read_combination_plan_shot_value(v); };
    // Each entry names the default it expects. They differ by field and are not simply zero or
    // false: smart_dedup_enabled and selected come back true, and diversity_strength comes back
    // 80.
    const Case cases[] = {
        {write_shot_group_compact(testing::sample_shot_group(1)), "shot_duration_enabled",
         "invalid type: null, expected a boolean", [](const json& v) { read_shot_group_value(v); },
         [](const json& v) { EXPECT_FALSE(read_shot_group_value(v).shot_duration_enabled); }},
        {write_global_settings_compact(default_global_settings("p")), "smart_dedup_enabled",
         "invalid type: null, expected a boolean", [](const json& v) { read_global_settings_value(v); },
         [](const json& v) { EXPECT_TRUE(read_global_settings_value(v).smart_dedup_enabled); }},
        {write_global_settings_compact(default_global_settings("p")), "diversity_strength",
         "invalid type: null, expected i64", [](const json& v) { read_global_settings_value(v); },
         [](const json& v) { EXPECT_EQ(read_global_settings_value(v).diversity_strength, 80); }},
        {write_combination_plan_item_compact(testing::sample_plan(3)), "selected",
         "invalid type: null, expected a boolean", [](const json& v) { read_combination_plan_item_value(v); },
         [](const json& v) { EXPECT_TRUE(read_combination_plan_item_value(v).selected); }},
        {write_combination_plan_shot_compact(testing::sample_plan_shot(1)), "trim_start_ms",
         "invalid type: null, expected i64", shot, [&](const json& v) { EXPECT_EQ(shot(v).trim_start_ms, 0); }},
        {write_combination_plan_shot_compact(testing::sample_plan_shot(1)), "video_segments",
         "invalid type: null, expected a sequence", shot,
         [&](const json& v) { EXPECT_TRUE(shot(v).video_segments.empty()); }},
    };
    for (const auto& c : cases) {
        json v = json::parse(c.compact);
        // Null is tried first and the key removed afterwards, so one copy of the full record
        // serves both checks.
        v[c.key] = nullptr;
        EXPECT_EQ(error_of([&] { c.read(v); }), c.null_message) << c.key;
        v.erase(c.key);
        c.check_absent(v);
    }
    // All five defaulted settings absent: true, 80, "low_repeat", "", false; written back with all five.
    json v = json::parse(write_global_settings_compact(default_global_settings("p")));
    v["generation_seed"] = "s";
    v["diversity_preset"] = "fast";
    for (const char* k : {"smart_dedup_enabled", "diversity_strength", "diversity_preset", "generation_seed",
                          "allow_duplicate_combinations"})
        v.erase(k);
    // Comparing the whole record covers the five defaults at once and shows that the other fields
    // were left alone.
    EXPECT_EQ(read_global_settings_value(v), default_global_settings("p"));
}

// For an optional field, absent and null mean the same, and both are written as null. This differs
// from fields with a default, which refuse null.
TEST(RecordForms, OptionalAbsentOrNullReadsNoneAndWritesNull) {
    json v = json::parse(write_shot_group_compact(testing::sample_shot_group(1)));
    for (const char* k :
         {"shot_duration_ms", "voiceover_path", "voiceover_name", "voiceover_duration_ms", "locked_asset_id"})
        v.erase(k);
    // Brings one of the removed keys back as null, so this single read covers both forms: four
    // keys absent, one null.
    v["voiceover_name"] = nullptr;
    ShotGroup g = read_shot_group_value(v);
    EXPECT_FALSE(g.shot_duration_ms || g.voiceover_path || g.voiceover_name || g.voiceover_duration_ms ||
                 g.locked_asset_id);
    std::string out = write_shot_group_compact(g);
    // Looks for the key with its null, because the writer has to list the field even when it holds
    // nothing.
    for (const char* k :
         {"shot_duration_ms", "voiceover_path", "voiceover_name", "voiceover_duration_ms", "locked_asset_id"})
        EXPECT_NE(out.find("\"" + std::string(k) + "\":null"), std::string::npos) << k;
    // an empty string and zero are values, not none
    v["voiceover_path"] = "";
    // Zero and the empty string must come back as set values, so a reader may not test for them to
    // decide whether the field is present.
    v["shot_duration_ms"] = 0;
    g = read_shot_group_value(v);
    EXPECT_EQ(g.voiceover_path, "");
    EXPECT_EQ(g.shot_duration_ms, 0);
    // diversity_meta: null is none, anything else is kept as it came
    json plan = json::parse(write_combination_plan_item_compact(testing::sample_plan(1)));
    plan["diversity_meta"] = nullptr;
    EXPECT_FALSE(read_combination_plan_item_value(plan).diversity_meta);
    // An object, a string and a number show that the field holds free JSON: the reader checks no
    // type and keeps what it finds.
    for (json meta : {json::object(), json("text"), json(5)}) {
        plan["diversity_meta"] = meta;
        EXPECT_EQ(read_combination_plan_item_value(plan).diversity_meta, meta);
    }
}

// One array length with the messages expected from both sources. The two agree when elements are
// missing and differ when there are too many.
struct LengthCase {
    size_t length;
    const char* value_message; // "" when it reads
    const char* text_message;  // without position; "" when it reads
};

// Reads a record in its array form at several lengths, once as a value and once as text. Read is
// called with the array and a null pointer for the value form, or with a dummy value and a pointer
// to the text for the text form, so one callable can pick between the two readers by testing the
// pointer.
template <class Read>
void check_lengths(const std::string& compact, const std::vector<LengthCase>& cases, Read read) {
    auto values = declared_values(compact);
    for (const auto& c : cases) {
        // Cuts the declared values to this length or extends them beyond the last field, so the
        // elements that belong to a field keep a valid type and only the count can fail.
        json arr = array_form(values, c.length);
        EXPECT_EQ(error_of([&] { read(arr, nullptr); }), c.value_message) << c.length;
        std::string text = write_value_compact(arr);
        std::string got = error_of([&] { read(json(), &text); });
        // Drops the position, which would change with the sample's content, and compares the
        // wording alone.
        EXPECT_EQ(got.substr(0, got.find(" at line")), c.text_message) << c.length;
    }
}

TEST(RecordForms, ArrayFormLengths) {
    // The length reported is the place of the first absent element that cannot be filled in, not
    // always the number given. With 7 elements the places 7 to 10, shot_duration_ms to
    // voiceover_duration_ms, are filled, and trim_mode at place 11 is missing, hence 11. With 21
    // the optional locked_asset_id at place 21 is not filled, so 21 is reported.
    check_lengths(write_shot_group_compact(testing::sample_shot_group(1)),
                  {
                      {0, "invalid length 0, expected struct ShotGroup with 24 elements",
                       "invalid length 0, expected struct ShotGroup with 24 elements"},
                      {5, "invalid length 5, expected struct ShotGroup with 24 elements",
                       "invalid length 5, expected struct ShotGroup with 24 elements"},
                      {7, "invalid length 11, expected struct ShotGroup with 24 elements",
                       "invalid length 11, expected struct ShotGroup with 24 elements"},
                      {12, "invalid length 12, expected struct ShotGroup with 24 elements",
                       "invalid length 12, expected struct ShotGroup with 24 elements"},
                      {21, "invalid length 21, expected struct ShotGroup with 24 elements",
                       "invalid length 21, expected struct ShotGroup with 24 elements"},
                      {23, "invalid length 23, expected struct ShotGroup with 24 elements",
                       "invalid length 23, expected struct ShotGroup with 24 elements"},
                      {24, "", ""},
                      {25, "invalid length 25, expected fewer elements in array", "trailing characters"},
                  },
                  [](const json& v, const std::string* t) { t ? read_shot_group_json(*t) : read_shot_group_value(v); });
    // The same rule with another run of fillable places: given 11 elements, places 11 to 15 are
    // filled and the one at 16 is the first that is truly missing. With 16 given, both counts
    // agree.
    check_lengths(write_combination_plan_item_compact(testing::sample_plan(1)),
                  {
                      {5, "invalid length 5, expected struct CombinationPlanItem with 18 elements",
                       "invalid length 5, expected struct CombinationPlanItem with 18 elements"},
                      {11, "invalid length 16, expected struct CombinationPlanItem with 18 elements",
                       "invalid length 16, expected struct CombinationPlanItem with 18 elements"},
                      {16, "invalid length 16, expected struct CombinationPlanItem with 18 elements",
                       "invalid length 16, expected struct CombinationPlanItem with 18 elements"},
                      {17, "invalid length 17, expected struct CombinationPlanItem with 18 elements",
                       "invalid length 17, expected struct CombinationPlanItem with 18 elements"},
                      {18, "", ""},
                      {19, "invalid length 19, expected fewer elements in array", "trailing characters"},
                  },
                  [](const json& v, const std::string* t) {
                      t ? read_combination_plan_item_json(*t) : read_combination_plan_item_value(v);
                  });
    // Twelve elements end just before diversity_preset. That field, generation_seed and
    // allow_duplicate_combinations take their defaults, and output_dir at place 15 is reported.
    // With 9, generate_count at place 9 has no default, so the count stays 9.
    check_lengths(
        write_global_settings_compact(default_global_settings("p")),
        {
            {9, "invalid length 9, expected struct GlobalSettings with 23 elements",
             "invalid length 9, expected struct GlobalSettings with 23 elements"},
            {12, "invalid length 15, expected struct GlobalSettings with 23 elements",
             "invalid length 15, expected struct GlobalSettings with 23 elements"},
            {22, "invalid length 22, expected struct GlobalSettings with 23 elements",
             "invalid length 22, expected struct GlobalSettings with 23 elements"},
            {23, "", ""},
            {24, "invalid length 24, expected fewer elements in array", "trailing characters"},
        },
        [](const json& v, const std::string* t) { t ? read_global_settings_json(*t) : read_global_settings_value(v); });
    // The last four of the eight fields can all be filled in, so four elements are enough. With
    // three, asset_name is missing and the read fails.
    check_lengths(write_combination_plan_shot_compact(testing::sample_plan_shot(1)),
                  {
                      {0, "invalid length 0, expected struct CombinationPlanShot with 8 elements",
                       "invalid length 0, expected struct CombinationPlanShot with 8 elements"},
                      {3, "invalid length 3, expected struct CombinationPlanShot with 8 elements",
                       "invalid length 3, expected struct CombinationPlanShot with 8 elements"},
                      {4, "", ""},
                      {9, "invalid length 9, expected fewer elements in array", "trailing characters"},
                  },
                  [](const json& v, const std::string* t) {
                      t ? read_combination_plan_shot_json(*t) : read_combination_plan_shot_value(v);
                  });
}

TEST(RecordForms, ArrayFormTextPositionsAndCommas) {
    // too short: just after the closing bracket; surplus: at the extra element
    EXPECT_EQ(error_of([] { read_plan_video_segment_json(R"(["a","b",0])"); }),
              "invalid length 3, expected struct PlanVideoSegment with 4 elements at line 1 column 11");
    // The 2 is byte 15. The reader stops as soon as it finds an element after the fourth, so the
    // text error does not give a total count as the value form does.
    EXPECT_EQ(error_of([] { read_plan_video_segment_json(R"(["a","b",0,1, 2])"); }),
              "trailing characters at line 1 column 15");
    // All four elements are present, yet the comma before the bracket is an error of its own,
    // reported at the bracket.
    EXPECT_EQ(error_of([] { read_plan_video_segment_json(R"(["a","b",0,1,])"); }),
              "trailing comma at line 1 column 14");
    // The text ends after the last element, so neither a comma nor a bracket was seen. The column
    // is that of the last byte, 12.
    EXPECT_EQ(error_of([] { read_plan_video_segment_json(R"(["a","b",0,1)"); }),
              "EOF while parsing a list at line 1 column 12");
    // Spaces around brackets and commas carry no meaning, and the negative start is taken as it
    // is.
    EXPECT_EQ(read_plan_video_segment_json(R"( [ "a" , "b" , -5 , 0 ] )"), (PlanVideoSegment{"a", "b", -5, 0}));
    // an element of the wrong kind fails before the count
    EXPECT_EQ(error_of([] { read_shot_asset_link_value(json::parse(R"(["g","a",1,true])")); }),
              "invalid type: boolean `true`, expected i64");
    // The integer 1 becomes 1.0 in a float field, and null leaves the optional max_usage_count
    // empty, the same as in the object form.
    EXPECT_EQ(read_shot_asset_link_value(json::parse(R"(["g","a",1,null,true])")),
              (ShotAssetLink{"g", "a", 1.0, std::nullopt, true}));
}

TEST(RecordForms, RecordsGivenAsOtherKinds) {
    struct Case {
        std::function<void()> read;
        const char* message;
    };
    // A string is reported at its last byte, column 4 after the leading space, but an object where
    // a list is due is reported before its brace, hence column 0. Lists are read from front to
    // back, so a bad first element hides the 5 after it: {"id":"a"} fails at its closing brace,
    // column 11, and the second element is not reached.
    const Case cases[] = {
        {[] { read_shot_group_value(json("x")); }, "invalid type: string \"x\", expected struct ShotGroup"},
        {[] { read_shot_group_json(" \"x\""); },
         "invalid type: string \"x\", expected struct ShotGroup at line 1 column 4"},
        {[] { read_global_settings_value(json(5)); }, "invalid type: integer `5`, expected struct GlobalSettings"},
        {[] { read_asset_tags_value(json()); }, "invalid type: null, expected struct AssetTags"},
        {[] { read_asset_list_value(json::object()); }, "invalid type: map, expected a sequence"},
        {[] { read_asset_list_json("{}"); }, "invalid type: map, expected a sequence at line 1 column 0"},
        {[] {
             read_asset_list_value(json::array({json::object(), 5}));
         },
         "missing field `id`"},
        {[] { read_title_preset_list_value(json::parse(R"([5])")); },
         "invalid type: integer `5`, expected struct TitlePreset"},
        {[] { read_asset_mutex_rule_list_json(R"([{"id":"a"}, 5])"); },
         "missing field `project_id` at line 1 column 11"},
        {[] { read_plan_shot_list_json(R"([null])"); },
         "invalid type: null, expected struct CombinationPlanShot at line 1 column 5"},
        {[] { read_music_asset_list_value(json()); }, "invalid type: null, expected a sequence"},
        {[] { read_shot_group_json(""); }, "EOF while parsing a value at line 1 column 0"},
        {[] {
             json v = json::parse(write_asset_compact(testing::sample_asset()));
             // Tags have no default as a whole: null is refused, though each list inside may be
             // empty.
             v["tags"] = nullptr;
             read_asset_value(v);
         },
         "invalid type: null, expected struct AssetTags"},
        {[] {
             json v = json::parse(write_asset_compact(testing::sample_asset()));
             // The message names the wrong element but not the path to it, so an error deep inside
             // tags reads the same as one at the top.
             v["tags"]["scene"] = json::array({"a", 1});
             read_asset_value(v);
         },
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.read), c.message);
}

TEST(RecordForms, EmptyAssetTagsForms) {
    AssetTags empty;
    const std::string compact = write_asset_tags_compact(empty);
    EXPECT_EQ(
        compact,
        R"({"topic":[],"scene":[],"product":[],"project":[],"person":[],"city":[],"purpose":[],"custom_tags":[]})");
    // The eight key names hold 52 bytes. Quotes, colon and brackets add 5 for each key, and 7
    // commas and 2 braces bring it to 101.
    EXPECT_EQ(compact.size(), 101u);
    // The value form sorts its keys, so city comes first here, while the compact writer above
    // starts with topic as declared.
    EXPECT_EQ(
        write_value_compact(asset_tags_to_value(empty)),
        R"({"city":[],"custom_tags":[],"person":[],"product":[],"project":[],"purpose":[],"scene":[],"topic":[]})");
    EXPECT_EQ(read_asset_tags_json(compact), empty);
    // Eight empty arrays, one for each list in declared order.
    EXPECT_EQ(read_asset_tags_json("[[],[],[],[],[],[],[],[]]"), empty);
    EXPECT_TRUE(empty.empty());
}

// The column reader gives empty tags for text that read_asset_tags_json refuses, so one damaged
// column does not stop its caller with an error. The price is that the damage goes unreported.
TEST(RecordForms, AssetTagsColumnFallsBackToEmpty) {
    AssetTags tags = testing::sample_tags();
    const std::string column = write_asset_tags_compact(tags);
    EXPECT_EQ(read_asset_tags_column(column), tags);
    EXPECT_EQ(read_asset_tags_column(column + " \n"), tags);
    // The strict reader on the same text with a leftover: the space is column size + 1 and the x
    // is size + 2.
    EXPECT_EQ(error_of([&] { read_asset_tags_json(column + " x"); }),
              "trailing characters at line 1 column " + std::to_string(column.size() + 2));
    // One of each kind of failure: missing fields, no text at all, an array that is too short,
    // text cut off in the middle, and a wrong type.
    for (const char* bad : {"{}", "", "[[]]", "{\"topic\":[", "null"})
        EXPECT_TRUE(read_asset_tags_column(bad).empty()) << bad;
    // Tags that read well are dropped too when something follows them; there is no partial result.
    EXPECT_TRUE(read_asset_tags_column(column + "x").empty());
    // list order, empty texts and repeats survive every form
    EXPECT_EQ(read_asset_tags_value(asset_tags_to_value(tags)), tags);
    EXPECT_EQ(read_asset_tags_json(write_asset_tags_pretty(tags, 3)), tags);
    // Gives access to the list inside tags by its key name, so a caller can work on a list chosen
    // at run time.
    std::vector<std::string>* topic = asset_tag_list(tags, "topic");
    // Stops the test here on null, as the next check dereferences the pointer.
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(*topic, (std::vector<std::string>{"b", "", "b", "a"}));
    // Names match by exact case, and an unknown one gives null, so callers have to test the
    // result.
    EXPECT_EQ(asset_tag_list(tags, "Topic"), nullptr);
}

TEST(RecordForms, DefaultCombinationRuleConfig) {
    const std::string compact = write_combination_rule_config_compact(default_combination_rule_config());
    // The full text is compared, so a changed default, a renamed key or a moved field each show up
    // here.
    EXPECT_EQ(
        compact,
        R"({"enforce_topic_consistency":false,"enforce_project_consistency":false,"prevent_same_asset_in_video":true,"prevent_adjacent_same_position":true,"weighted_random":true,"title_mode":"sequence","music_mode":"random_unique","max_attempts":5000})");
    EXPECT_EQ(read_combination_rule_config_json(compact), default_combination_rule_config());
    EXPECT_EQ(read_combination_rule_config_value(json::parse(compact)), default_combination_rule_config());
    json v = json::parse(compact);
    v.erase("music_mode");
    v.erase("max_attempts");
    // Both removed fields are required, and music_mode is declared before max_attempts, so it is
    // the one named.
    EXPECT_EQ(error_of([&] { read_combination_rule_config_value(v); }), "missing field `music_mode`");
}

TEST(RecordForms, ValueFormsListKeysSorted) {
    // Joins three keys: the first one in the written text, found by skipping the opening {" and
    // reading up to the next quote, then the first and the last one met when iterating. The first
    // two agree when the writer follows the order of the value.
    auto first_and_last = [](const json& v) {
        std::string text = write_value_compact(v);
        return text.substr(2, text.find('"', 2) - 2) + "|" + v.items().begin().key() + "|" + std::prev(v.end()).key();
    };
    EXPECT_EQ(first_and_last(shot_group_to_value(testing::sample_shot_group())), "audio_mode|audio_mode|volume");
    EXPECT_EQ(first_and_last(global_settings_to_value(default_global_settings("p"))),
              "allow_duplicate_combinations|allow_duplicate_combinations|width");
    EXPECT_EQ(write_value_compact(plan_video_segment_to_value({"a", "n", 5, 10})),
              R"({"asset_id":"a","asset_name":"n","duration_ms":10,"trim_start_ms":5})");
    // The empty braces stand for two optionals without a value, written as null, and for an empty
    // list, written as [].
    EXPECT_EQ(
        write_value_compact(combination_plan_shot_to_value({"g", "gn", "a", "an", 0, {}, {}, {}})),
        R"({"asset_id":"a","asset_name":"an","shot_group_id":"g","shot_group_name":"gn","trim_start_ms":0,"video_segments":[],"voiceover_duration_ms":null,"voiceover_path":null})");
    // the compact writer keeps declared order; the value form's non-finite float is null
    ShotGroup g = testing::sample_shot_group();
    EXPECT_EQ(write_shot_group_compact(g).substr(0, 6), "{\"id\":");
    // JSON has no infinity, so the value form turns it into null, as the text writers do with NaN.
    g.volume = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(shot_group_to_value(g)["volume"].is_null());
}

TEST(RecordForms, IndentedLayout) {
    PlanVideoSegment s{"a", "n", 0, 10};
    // At level 1 the fields are indented by four spaces and the closing brace by two. The opening
    // brace has no indent, because it is meant to follow a key on the same line.
    EXPECT_EQ(write_plan_video_segment_pretty(s, 1), "{\n    \"asset_id\": \"a\",\n    \"asset_name\": \"n\",\n    "
                                                     "\"trim_start_ms\": 0,\n    \"duration_ms\": 10\n  }");
    CombinationPlanShot shot{"g", "gn", "a", "an", 0, {}, {}, {s}};
    // Without a level the record starts at the margin, and the nested segment is indented by its
    // own depth: four spaces for its braces, six for its fields.
    EXPECT_EQ(write_combination_plan_shot_pretty(shot),
              "{\n  \"shot_group_id\": \"g\",\n  \"shot_group_name\": \"gn\",\n  \"asset_id\": \"a\",\n"
              "  \"asset_name\": \"an\",\n  \"trim_start_ms\": 0,\n  \"voiceover_path\": null,\n"
              "  \"voiceover_duration_ms\": null,\n  \"video_segments\": [\n    {\n      \"asset_id\": \"a\",\n"
              "      \"asset_name\": \"n\",\n      \"trim_start_ms\": 0,\n      \"duration_ms\": 10\n    }\n  ]\n}");
    // An empty list stays on the key's line as [] instead of opening and closing on separate
    // lines.
    shot.video_segments.clear();
    EXPECT_NE(write_combination_plan_shot_pretty(shot).find("\"video_segments\": []\n}"), std::string::npos);
    // string lists: one element a line; free values: sorted, empty {} on the key's line
    CombinationPlanItem plan = testing::sample_plan(1);
    // The keys are given out of order on purpose, and 1.0 has to keep its point although it is a
    // whole number.
    plan.diversity_meta = json::parse(R"({"b":{},"a":[1.0]})");
    std::string pretty = write_combination_plan_item_pretty(plan);
    EXPECT_NE(pretty.find("  \"rule_check_messages\": [\n    \"冲突（2）\"\n  ],"), std::string::npos);
    EXPECT_NE(pretty.find("  \"diversity_meta\": {\n    \"a\": [\n      1.0\n    ],\n    \"b\": {}\n  },"),
              std::string::npos);
    // Indentation changes nothing in the data, so the pretty text reads back to the same record,
    // free values included.
    EXPECT_EQ(read_combination_plan_item_json(pretty), plan);
}

TEST(RecordForms, WritersNeverFailOnBrokenUtf8) {
    Project p = read_project_json(kProjectText);
    // \xC3 announces a two-byte character, but a space follows, so the name is not valid UTF-8.
    p.name = "bad \xC3 name";
    std::string text = write_project_compact(p);
    // The broken byte becomes U+FFFD, the bytes EF BF BD, and the space after it is kept.
    EXPECT_NE(text.find("\"name\":\"bad \xEF\xBF\xBD name\""), std::string::npos);
    // Writing changes the data for good: the name read back holds the replacement character, not
    // the original byte.
    EXPECT_EQ(read_project_json(text).name, "bad \xEF\xBF\xBD name");
}

TEST(RecordForms, OwnedValueReadersMatchTheBorrowedOnes) {
    CombinationPlanShot shot = testing::sample_plan_shot(1);
    json v = json::parse(write_combination_plan_shot_compact(shot));
    // Hands over a copy, because v is used again for the list below.
    EXPECT_EQ(read_plan_shot_owned_value(json(v)), shot);
    // The array form with all eight values is accepted here as well and gives the same shot.
    EXPECT_EQ(read_plan_shot_owned_value(array_form(declared_values(write_combination_plan_shot_compact(shot)), 8)),
              shot);
    json list = json::array({v, v});
    // The list may be moved from, since nothing reads it afterwards.
    EXPECT_EQ(read_plan_shot_list_owned_value(std::move(list)), (std::vector<CombinationPlanShot>{shot, shot}));
    EXPECT_EQ(error_of([] { read_plan_shot_owned_value(json(3)); }),
              "invalid type: integer `3`, expected struct CombinationPlanShot");
    EXPECT_EQ(error_of([] { read_plan_video_segment_list_owned_value(json()); }),
              "invalid type: null, expected a sequence");
    // The unknown member x is dropped, as it is by the borrowed readers.
    EXPECT_EQ(read_plan_video_segment_owned_value(
                  json::parse(R"({"asset_id":"a","asset_name":"n","trim_start_ms":1,"duration_ms":2,"x":{}})")),
              (PlanVideoSegment{"a", "n", 1, 2}));
}

// A field's id is its place in declared order, counted from 0, and an unknown name gives the
// number of fields. A project has ten, so updated_at is 9 and "ID", which differs by case, is 10.
// Moving or adding a field shifts these numbers.
TEST(RecordForms, FieldIdsAndTexts) {
    EXPECT_EQ(project_field_id("id"), 0u);
    EXPECT_EQ(project_field_id("updated_at"), 9u);
    EXPECT_EQ(project_field_id("ID"), 10u);
    EXPECT_EQ(shot_group_field_id("subtitle_text"), 24u);
    EXPECT_EQ(shot_asset_link_field_id("max_usage_count"), 3u);
    EXPECT_EQ(title_preset_field_id("x"), 7u);
    EXPECT_EQ(asset_binding_rule_field_id("enabled"), 5u);
    EXPECT_EQ(global_settings_field_id("version"), 22u);
}

TEST(RecordForms, SmallRecordValueSets) {
    // A zero side gives no shape, so it must be sorted out before the sides are compared, or this
    // size would count as portrait.
    EXPECT_EQ(orientation_for_size(0, 100), "unknown");
    EXPECT_EQ(orientation_for_size(100, 100), "square");
    EXPECT_EQ(orientation_for_size(1920, 1080), "landscape");
    EXPECT_EQ(orientation_for_size(1080, 1920), "portrait");
    // The pairs 90 and 89, and 70 and 69, stand on either side of a limit, which shows that the
    // limit itself belongs to the higher level.
    EXPECT_EQ(diversity_level_for_score(90), "高差异");
    EXPECT_EQ(diversity_level_for_score(89), "极低重复");
    EXPECT_EQ(diversity_level_for_score(70), "低重复");
    EXPECT_EQ(diversity_level_for_score(69), "普通");
    // The two questions use separate names: "xfade" is known to the picture test and "crossfade"
    // to the audio test, and asking the other way round gives false.
    EXPECT_TRUE(transition_dissolves_picture("xfade"));
    EXPECT_FALSE(transition_dissolves_picture("crossfade"));
    EXPECT_TRUE(transition_fades_audio("crossfade"));
    EXPECT_FALSE(transition_fades_audio("dissolve"));
    // The text below fixes what a new group starts with, including nulls and empty tag lists that
    // are written out in full, and the declared order of all 24 fields.
    const std::string group = write_shot_group_compact(new_shot_group("g", "p", "n", 0, "t"));
    EXPECT_EQ(
        group,
        R"({"id":"g","project_id":"p","name":"n","sort_order":0,"enabled":true,"target_duration_ms":3000,"shot_duration_enabled":false,"shot_duration_ms":null,"voiceover_path":null,"voiceover_name":null,"voiceover_duration_ms":null,"trim_mode":"original","audio_mode":"keep","volume":1.0,"speed":1.0,"transition_type":"none","transition_duration_ms":400,"title_text":"","required_tags":{"topic":[],"scene":[],"product":[],"project":[],"person":[],"city":[],"purpose":[],"custom_tags":[]},"excluded_tags":{"topic":[],"scene":[],"product":[],"project":[],"person":[],"city":[],"purpose":[],"custom_tags":[]},"short_clip_mode":"keep","locked_asset_id":null,"created_at":"t","updated_at":"t"})");
    EXPECT_EQ(
        write_project_compact(new_project("p", "t")),
        R"({"id":"p","name":"BelquorVantrel项目","description":"","aspect_ratio":"9:16","width":1080,"height":1920,"fps":30,"output_dir":"","created_at":"t","updated_at":"t"})");
    // The same check for the settings. The braces in filename_template are plain text at this
    // stage and are written as they stand.
    EXPECT_EQ(
        write_global_settings_compact(default_global_settings("p")),
        R"({"project_id":"p","global_title":"","music_asset_id":null,"watermark_path":null,"aspect_ratio":"original","width":1080,"height":1920,"fps":30,"quality":"standard","generate_count":100,"smart_dedup_enabled":true,"diversity_strength":80,"diversity_preset":"low_repeat","generation_seed":"","allow_duplicate_combinations":false,"output_dir":"","filename_template":"{project}_{date}_{index}","concurrency":1,"hardware_accel":false,"keep_original_audio":true,"original_volume":1.0,"music_volume":0.35,"version":1})");
}

// A record with an unsigned count and a part written among its own fields.
struct Part {
    // Written with a point even when it is 0, as the checks below show, because the field is a
    // double.
    double level = 0;
    std::vector<uint64_t> marks;
};
// Holds part as a nested struct in memory, while its JSON has no "part" member: count, level and
// marks stand side by side.
struct Counted {
    uint64_t count = 0;
    Part part;
};

} // namespace

// The unnamed namespace is closed for this stretch, because a specialization has to be declared in
// a namespace that encloses its template. The declaration comes ahead of the definition and of the
// tests, so no use can pick the general template first.
template <>
const RecordTable<Counted>& record_table<Counted>();
template <>
inline constexpr bool is_record_v<Counted> = true;
template <>
const RecordTable<Counted>& record_table<Counted>() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const RecordTable<Counted> t{"Counted",
                                        {
                                            field<&Counted::count>("count"),
                                            flat_field<&Counted::part, &Part::level>("level"),
                                            flat_field<&Counted::part, &Part::marks>("marks"),
                                        }};
    return t;
}

namespace {

TEST(RecordForms, UnsignedFieldsTakeTheWholeRangeAndNothingBelow) {
    struct Case {
        const char* literal;
        const char* message; // "" when accepted
    };
    // The upper limit is 2^64 - 1. A minus one is still an integer, so it is an invalid value,
    // while 1.0 and 2^64 are floats and fail by type.
    const Case cases[] = {
        {"0", ""},
        {"18446744073709551615", ""},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"1.0", "invalid type: floating point `1.0`, expected u64"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"\"1\"", "invalid type: string \"1\", expected u64"},
        {"null", "invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        std::string text = std::string(R"({"count":)") + c.literal + R"(,"level":1,"marks":[]})";
        // A parsed value has no positions, so the whole message is compared.
        EXPECT_EQ(error_of([&] { Codec<Counted>::read_value(parse_json_value(text)); }), c.message) << c.literal;
        std::string from_text = error_of([&] { read_whole_text<Counted>(text); });
        // Compares just as many bytes as the expected message has, which leaves out the position
        // that follows it in the text form.
        EXPECT_EQ(from_text.substr(0, strlen(c.message)), c.message) << c.literal;
    }
    Counted most;
    most.count = 18446744073709551615u;
    EXPECT_EQ(compact_text(most), R"({"count":18446744073709551615,"level":0.0,"marks":[]})");
    // The large count stays an unsigned integer in the value form; going through a double would
    // round it to 2^64.
    EXPECT_EQ(record_to_value(most)["count"], nlohmann::json(18446744073709551615u));
}

TEST(RecordForms, FlatFieldsReadAndWriteAmongTheRecordsOwn) {
    // The members of part stand between and around the record's own field here, since the order in
    // the text is free.
    Counted c = read_whole_text<Counted>(R"({"marks":[3,1],"count":2,"level":0.5})");
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.part.level, 0.5);
    EXPECT_EQ(c.part.marks, (std::vector<uint64_t>{3, 1}));
    // Writing returns to the order of the table, whatever order was read.
    EXPECT_EQ(compact_text(c), R"({"count":2,"level":0.5,"marks":[3,1]})");
    // In the array form a flat field takes a place of its own, so there are three elements and no
    // nested array for part.
    EXPECT_EQ(read_whole_text<Counted>("[2,0.5,[3,1]]").part.marks, c.part.marks);
    // A field that lives in part is reported under its own key, with no mention of the struct that
    // holds it.
    EXPECT_EQ(error_of([&] { Codec<Counted>::read_value(parse_json_value(R"({"count":2,"level":1})")); }),
              "missing field `marks`");
    // The elements of a list follow the same range rule as a single field.
    EXPECT_EQ(error_of([&] { Codec<Counted>::read_value(parse_json_value(R"({"count":2,"level":1,"marks":[-1]})")); }),
              "invalid value: integer `-1`, expected u64");
}

} // namespace
} // namespace vantrel::records
