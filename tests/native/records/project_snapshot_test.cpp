/*
 * Checks that a whole project snapshot survives writing and reading, both from text and from an
 * already parsed value, and that the two sources fail in their own ways. Text is read in the order
 * it is written and its errors carry a position, while a parsed value has its keys sorted,
 * repeated keys already merged and no positions. Many cases start from one small valid snapshot
 * and damage its text or value in one or two places, so the expected message can be tied to that
 * edit. The last test wraps a snapshot in the exported configuration file and checks the layout,
 * the version number and what may follow the closing brace.
 */
#include "records/project_snapshot.h"

#include <string>

#include <gtest/gtest.h>

#include "records_samples.h"
#include "records_test_util.h"

namespace vantrel::records {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::sample_snapshot;

// Smallest snapshot that reads back: the three single records are filled with defaults and the
// lists stay empty. The fixed "p" and "t" make two calls compare equal.
ProjectSnapshot empty_snapshot() {
    ProjectSnapshot s;
    s.project = new_project("p", "t");
    s.combination_rule_config = default_combination_rule_config();
    s.global_settings = default_global_settings("p");
    return s;
}

TEST(ProjectSnapshot, WholeSnapshotRoundTripsByteForByte) {
    const ProjectSnapshot snap = sample_snapshot(3, 3);
    const std::string compact = write_project_snapshot_compact(snap);
    // The 0 is the indent level to start from, so the outer braces stand at the left margin.
    const std::string pretty = write_project_snapshot_pretty(snap, 0);

    // Comparing records shows that no data is lost; comparing bytes in the next checks also holds
    // the key order and number spelling steady.
    EXPECT_EQ(read_project_snapshot_json(compact), snap);
    EXPECT_EQ(write_project_snapshot_compact(read_project_snapshot_json(compact)), compact);
    EXPECT_EQ(write_project_snapshot_pretty(read_project_snapshot_json(pretty), 0), pretty);
    // through a parsed value, as a command argument arrives
    EXPECT_EQ(write_project_snapshot_compact(read_project_snapshot_value(parse_json_value(compact))), compact);
    // json::parse sorts the keys, so matching compact here means the writer restores the declared
    // order by itself.
    EXPECT_EQ(write_project_snapshot_compact(read_project_snapshot_value(json::parse(pretty))), compact);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    // The five bytes are the end of the last member, a line feed and the outer brace.
    EXPECT_EQ(pretty.substr(pretty.size() - 5), "  }\n}"); // no final line feed
}

TEST(ProjectSnapshot, EmptyListsAndDeclaredOrder) {
    const std::string compact = write_project_snapshot_compact(empty_snapshot());
    const std::string keys[] = {"project",           "shot_groups",         "assets",
                                "shot_asset_links",  "music_assets",        "title_presets",
                                "asset_mutex_rules", "asset_binding_rules", "combination_rule_config",
                                "combination_plans", "global_settings"};
    size_t at = 0;
    for (const auto& k : keys) {
        // The search starts at the previous hit, so a key written too early is not found. The
        // colon in the pattern keeps a plain string value from matching.
        size_t next = compact.find("\"" + k + "\":", at);
        ASSERT_NE(next, std::string::npos) << k;
        at = next;
    }
    // An empty list is written as [] and not left out, because the reader demands the member.
    EXPECT_NE(compact.find(R"("shot_groups":[],"assets":[],"shot_asset_links":[])"), std::string::npos);
    EXPECT_EQ(read_project_snapshot_json(compact), empty_snapshot());
}

TEST(ProjectSnapshot, ReadingFailures) {
    const json full = json::parse(write_project_snapshot_compact(empty_snapshot()));
    struct Case {
        std::function<void(json&)> edit;
        const char* message;
    };
    // Missing members are reported in declared order, so project comes up although global_settings
    // is gone too. Null does not stand for an empty list, and an unknown member such as version is
    // ignored.
    const Case cases[] = {
        {[](json& v) { v.erase("combination_plans"); }, "missing field `combination_plans`"},
        {[](json& v) {
             v.erase("global_settings");
             v.erase("project");
         },
         "missing field `project`"},
        {[](json& v) { v["music_assets"] = nullptr; }, "invalid type: null, expected a sequence"},
        {[](json& v) { v["project"] = "x"; }, "invalid type: string \"x\", expected struct Project"},
        {[](json& v) { v["combination_rule_config"] = 1; },
         "invalid type: integer `1`, expected struct CombinationRuleConfig"},
        // assets sorts before project: a value reports assets
        {[](json& v) {
             v["project"] = 1;
             v["assets"] = 1;
         },
         "invalid type: integer `1`, expected a sequence"},
        {[](json& v) { v["version"] = 3; }, ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        json v = full;
        c.edit(v);
        EXPECT_EQ(error_of([&] { read_project_snapshot_value(v); }), c.message);
    }
    EXPECT_EQ(error_of([] { read_project_snapshot_value(json("s")); }),
              "invalid type: string \"s\", expected struct ProjectSnapshot");
    // from text, the first bad member in the text wins
    std::string text = write_project_snapshot_compact(empty_snapshot());
    // The pattern "assets":[] is 11 bytes long.
    text.replace(text.find("\"assets\":[]"), 11, "\"assets\":1");
    // Replaces everything from after the opening brace up to the comma before shot_groups, so the
    // whole project object becomes the number 1. That digit is then byte 12 of the text: brace,
    // nine bytes of key, colon, digit.
    text.replace(1, text.find(",\"shot_groups\"") - 1, "\"project\":1");
    EXPECT_EQ(error_of([&] { read_project_snapshot_json(text); }),
              "invalid type: integer `1`, expected struct Project at line 1 column 12");
}

TEST(ProjectSnapshot, ExtraMemberIsDroppedAndRepeatedListDependsOnSource) {
    std::string text = write_project_snapshot_compact(empty_snapshot());
    std::string extra = text;
    // Position 1 is just after the opening brace, so the unknown member comes first.
    extra.insert(1, R"("version":2,)");
    EXPECT_EQ(write_project_snapshot_compact(read_project_snapshot_json(extra)), text);

    std::string twice = text;
    const std::string groups = write_shot_group_list_compact({testing::sample_shot_group()});
    twice.insert(text.size() - 1, ",\n\"shot_groups\":" + groups);
    ProjectSnapshot from_value = read_project_snapshot_value(parse_json_value(twice));
    EXPECT_EQ(from_value.shot_groups.size(), 1u); // the later list counts
    EXPECT_EQ(error_of([&] { read_project_snapshot_json(twice); }),
              "duplicate field `shot_groups` at line 2 column 13");
}

TEST(ProjectSnapshot, ArrayForm) {
    auto values = testing::declared_values(write_project_snapshot_compact(empty_snapshot()));
    // A record may also be given as an array of its values in declared order, 11 of them here.
    EXPECT_EQ(read_project_snapshot_value_array(testing::array_form(values, 11)), empty_snapshot());
    EXPECT_EQ(error_of([&] { read_project_snapshot_value(testing::array_form(values, 10)); }),
              "invalid length 10, expected struct ProjectSnapshot with 11 elements");
    EXPECT_EQ(error_of([&] { read_project_snapshot_value(testing::array_form(values, 12)); }),
              "invalid length 12, expected fewer elements in array");
    std::string text = write_value_compact(testing::array_form(values, 12));
    // The closing bracket is the last column and the surplus element takes the four bytes before
    // it, so size - 4 is where that element starts.
    EXPECT_EQ(error_of([&] { read_project_snapshot_json(text); }),
              "trailing characters at line 1 column " + std::to_string(text.size() - 4));
}

TEST(ProjectSnapshot, ConfigurationEnvelope) {
    MixConfigExport e{std::string(kMixConfigFormat), kMixConfigFormatVersion, "2024-05-01T10:00:00Z",
                      sample_snapshot(1, 1)};
    const std::string file = write_mixconfig_json(e);
    // Cuts at the first "id" indented by six spaces, which is the one inside snapshot and project,
    // three levels of two spaces deep.
    EXPECT_EQ(file.substr(0, file.find("\n      \"id\"")),
              "{\n  \"format\": \"vantrel.mixconfig\",\n  \"format_version\": 1,\n"
              "  \"exported_at\": \"2024-05-01T10:00:00Z\",\n  \"snapshot\": {\n    \"project\": {");
    EXPECT_EQ(file.back(), '}');
    EXPECT_EQ(read_mixconfig_json(file), e);
    // Whitespace after the envelope is accepted, so a file that gained a final line feed still
    // reads.
    EXPECT_EQ(read_mixconfig_json(file + "\n"), e);
    // A file with n line feeds ends on line n + 1, and the added one puts the stray brace on line
    // n + 2.
    EXPECT_EQ(error_of([&] { read_mixconfig_json(file + "\n}"); }),
              "trailing characters at line " + std::to_string(std::count(file.begin(), file.end(), '\n') + 2) +
                  " column 1");

    struct Case {
        const char* version;
        const char* message; // without position; "" when it reads
    };
    // The number must fit 32 unsigned bits, so 4294967295 reads and 4294967296 does not. Reading
    // does not compare it with kMixConfigFormatVersion: 7 is taken as well.
    const Case cases[] = {
        {"7", ""},
        {"4294967295", ""},
        {"1.0", "invalid type: floating point `1.0`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"\"1\"", "invalid type: string \"1\", expected u32"},
    };
    for (const auto& c : cases) {
        std::string text = file;
        // 19 is the length of the pattern, with its space and the digit 1.
        text.replace(text.find("\"format_version\": 1"), 19, std::string("\"format_version\": ") + c.version);
        std::string got = error_of([&] { read_mixconfig_json(text); });
        // Without a position find gives npos, and substr then keeps the whole message, so "" stays
        // "".
        EXPECT_EQ(got.substr(0, got.find(" at line")), c.message) << c.version;
    }
    // The text is 27 bytes long, so the error stands at the closing bracket, once the count is
    // known.
    EXPECT_EQ(error_of([] { read_mixconfig_json(R"(["vantrel.mixconfig",1,"t"])"); }),
              "invalid length 3, expected struct MixConfigExport with 4 elements at line 1 column 27");
}

} // namespace
} // namespace vantrel::records
