/*
 * Checks what a finished render leaves behind: the export record with its JSON document, the
 * manifest.json and manifest.csv pair, and the usage counters of the material. Each bed saves a
 * project and holds a ready plan; the tests turn plans into records, then read them back through
 * SQL or from the written files. The document stored in the record is the source of both manifest
 * files, so the tests compare the files with that stored text. The remaining tests cover what
 * happens when documents are odd, when a file is replaced during reading and when a write fails.
 */
#include "features/queue/queue_outputs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "features/project/store_test_support.h"
#include "features/queue/queue_test_support.h"
#include "records/json_reader.h"
#include "support/errors.h"

namespace vantrel::queue {
namespace {

using nlohmann::json;
using test::QueueBed;

struct OutputsBed : QueueBed {
    test::TempDir out;
    records::CombinationPlanItem plan_a;

    OutputsBed() {
        project.project.name = "Spring";
        records::Asset a1 = test::make_asset("a1");
        project.assets = {a1};
        save();
        // Made after save() and not put into project.assets, so the plan names a material the
        // saved project lacks. In the outputs its name survives, because the shot carries it,
        // while its path comes out empty.
        records::Asset gone = test::make_asset("gone");
        plan_a = plan("a", 12,
                      {test::plan_shot(project.shot_groups[0], a1),
                       test::plan_shot(project.shot_groups[1], gone), // no longer in the snapshot
                       test::plan_shot(project.shot_groups[2], a1)});
        // The quotes and the comma test both escapings: a backslash before each quote in JSON, and
        // doubled quotes inside a quoted field in CSV.
        plan_a.title = "say \"hi\", ok";
    }

    // Opens its own connection for each record and returns the new record's id. The nullopt leaves
    // combination_id null in the row.
    std::string record(const records::CombinationPlanItem& p, const std::string& output) {
        db::Connection conn = db::open_database(handle());
        return insert_export_record(conn, project, p, std::nullopt, output);
    }
    std::string manifest_of(const std::string& id) {
        return text("SELECT manifest_json FROM export_records WHERE id = '" + id + "'");
    }
};

TEST(Manifests, DocumentIsSortedCompactWithEachShotsFile) {
    OutputsBed b;
    std::string id = b.record(b.plan_a, "/out/a.mp4");
    std::string doc = b.manifest_of(id);
    json parsed = json::parse(doc);
    // The time of insertion cannot be known beforehand, so it is taken from the document and
    // spliced into the expected text.
    std::string created = parsed.at("created_at");
    // Compared as raw text, not parsed, so the member order, the absence of spaces and the nulls
    // for unset values are all fixed.
    EXPECT_EQ(doc, "{\"combination_signature\":\"sig-a\",\"created_at\":\"" + created +
                       "\",\"diversity_level\":null,\"diversity_meta\":null,\"diversity_score\":null,"
                       "\"generation_seed\":null,\"music_name\":\"\",\"output_file\":\"/out/a.mp4\","
                       "\"project_name\":\"Spring\",\"render_status\":\"completed\",\"sequence_number\":12,\"shots\":["
                       "{\"asset_name\":\"a1.mp4\",\"asset_path\":\"/media/a1.mp4\",\"shot_group_name\":\"镜头A\"},"
                       "{\"asset_name\":\"gone.mp4\",\"asset_path\":\"\",\"shot_group_name\":\"镜头B\"},"
                       "{\"asset_name\":\"a1.mp4\",\"asset_path\":\"/media/a1.mp4\",\"shot_group_name\":\"镜头C\"}],"
                       "\"title_text\":\"say \\\"hi\\\", ok\"}");
    // In SQL, joining NULL to a text gives NULL, so ifnull is needed to keep the other columns
    // visible.
    EXPECT_EQ(b.text("SELECT project_id || '|' || ifnull(combination_id, 'null') || '|' || output_file || '|' || "
                     "ifnull(diversity_score, 'null') FROM export_records"),
              b.project_id() + "|null|/out/a.mp4|null");
}

TEST(Manifests, BothFilesListEveryOutputOfTheProjectNewestFirst) {
    OutputsBed b;
    std::string first = b.record(b.plan_a, "/out/a.mp4");
    // Moves the first record into the past so that the order cannot hang on two inserts made at
    // nearly the same moment. Only the column changes; the document keeps its own created_at,
    // which is the time the CSV shows.
    b.exec("UPDATE export_records SET created_at = '2020-01-01T00:00:00Z'");
    records::CombinationPlanItem p = b.plan("b", 3, {b.plan_a.shots[0]});
    p.diversity_score = 85;
    p.diversity_level = "极低重复";
    p.music_name = "song";
    b.record(p, "/out/b.mp4");
    // The document of this third record cannot be parsed. It must be skipped without failing the
    // pair for the two good records.
    b.exec("INSERT INTO export_records(id, project_id, output_file, manifest_json, created_at) VALUES('broken', '" +
           b.project_id() + "', '/out/c.mp4', '{not json', '2019-01-01T00:00:00Z')");

    auto folder_one = b.out / "one";
    // The test creates neither folder, so the writer has to, including the missing parent of this
    // one.
    auto folder_two = b.out / "deeper/two";
    write_queue_manifests(b.handle(), b.project_id(), folder_one);
    write_queue_manifests(b.handle(), b.project_id(), folder_two);

    for (const auto& folder : {folder_one, folder_two}) {
        std::string js = test::read_text(folder / "manifest.json");
        EXPECT_EQ(js.rfind("[\n  {\n    \"combination_signature\": \"sig-b\",\n", 0), 0u) << js;
        EXPECT_NE(js.find("\n    \"shots\": [\n      {\n        \"asset_name\": \"a1.mp4\",\n"), std::string::npos);
        EXPECT_EQ(js.back(), ']') << "no line feed after the closing bracket";
        json docs = records::parse_json_value(js);
        ASSERT_EQ(docs.size(), 2u) << "the broken record is left out";
        EXPECT_EQ(docs[0].at("output_file"), "/out/b.mp4");
        // Compared as parsed values because the file is indented while the stored document is
        // compact.
        EXPECT_EQ(docs[1], json::parse(b.manifest_of(first)));

        std::string csv = test::read_text(folder / "manifest.csv");
        std::string b_created = docs[0].at("created_at"), a_created = docs[1].at("created_at");
        // There is one row per shot, so plan b gives one and plan a three. Data fields are all
        // quoted, the header is not. The documents hold no trim or speed, hence the fixed "0", ""
        // and "1". A null score is written as null, but a null level as an empty field.
        EXPECT_EQ(
            csv,
            "\xEF\xBB\xBF"
            "output_file,combination_signature,project_name,sequence_number,shot_group_name,asset_name,"
            "asset_path,trim_start,trim_duration,speed,music_name,title_text,diversity_score,diversity_level,"
            "render_status,created_at\n"
            "\"/out/b.mp4\",\"sig-b\",\"Spring\",\"3\",\"镜头A\",\"a1.mp4\",\"/media/a1.mp4\",\"0\",\"\",\"1\","
            "\"song\",\"title b\",\"85\",\"极低重复\",\"completed\",\"" +
                b_created +
                "\"\n"
                "\"/out/a.mp4\",\"sig-a\",\"Spring\",\"12\",\"镜头A\",\"a1.mp4\",\"/media/a1.mp4\",\"0\",\"\",\"1\","
                "\"\",\"say \"\"hi\"\", ok\",\"null\",\"\",\"completed\",\"" +
                a_created +
                "\"\n"
                "\"/out/a.mp4\",\"sig-a\",\"Spring\",\"12\",\"镜头B\",\"gone.mp4\",\"\",\"0\",\"\",\"1\","
                "\"\",\"say \"\"hi\"\", ok\",\"null\",\"\",\"completed\",\"" +
                a_created +
                "\"\n"
                "\"/out/a.mp4\",\"sig-a\",\"Spring\",\"12\",\"镜头C\",\"a1.mp4\",\"/media/a1.mp4\",\"0\",\"\",\"1\","
                "\"\",\"say \"\"hi\"\", ok\",\"null\",\"\",\"completed\",\"" +
                a_created + "\"\n");
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 2u) << "no temporary file stays beside them";
    }
}

TEST(Manifests, CsvFieldsComeFromTheDocumentsMembersOnly) {
    std::vector<json> docs = {
        json::parse(R"({"shots":[{"asset_name":5}],"sequence_number":"7","diversity_score":1.5,"title_text":null})"),
        json::parse(R"({"shots":"not an array","output_file":"x"})"),
        json::parse(R"([1,2])"),
        json::parse(R"({"shots":[]})"),
    };
    std::string csv = manifest_csv_text(docs);
    // Everything after the header is compared, so the other three documents must add no row: one
    // has shots that are no array, one is no object and one has no shots.
    std::string line = csv.substr(csv.find('\n') + 1);
    // Text where a number belongs is written as JSON, quotes included, and then quoted for CSV:
    // "7" becomes """7""". The number 5 as asset_name and the null title become empty fields.
    EXPECT_EQ(line, "\"\",\"\",\"\",\"\"\"7\"\"\",\"\",\"\",\"\",\"0\",\"\",\"1\",\"\",\"\",\"1.5\",\"\",\"\",\"\"\n");
    EXPECT_EQ(manifest_json_text({}), "[]");
    EXPECT_EQ(csv_quote(""), "\"\"");
    EXPECT_EQ(csv_quote("a\"b,\nc"), "\"a\"\"b,\nc\"");
}

TEST(Manifests, AReaderOfTheEarlierPairReadsItWhole) {
    // Another run may rewrite the folder's pair while it is read: each file is
    // replaced whole, never rewritten in place.
    OutputsBed b;
    b.record(b.plan_a, "/out/a.mp4");
    write_queue_manifests(b.handle(), b.project_id(), b.out.path());
    // Both streams are opened before the second write and drained after it. An open file stays
    // bound to the old content when another is renamed over its name, whereas rewriting in place
    // would show through here.
    std::ifstream json_reader(b.out / "manifest.json", std::ios::binary);
    std::ifstream csv_reader(b.out / "manifest.csv", std::ios::binary);
    std::string json_before = test::read_text(b.out / "manifest.json");
    std::string csv_before = test::read_text(b.out / "manifest.csv");
    b.record(b.plan("b", 2, {b.plan_a.shots[0]}), "/out/b.mp4");
    write_queue_manifests(b.handle(), b.project_id(), b.out.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(json_reader), {}), json_before);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(csv_reader), {}), csv_before);
    // Proves that the second write changed the file; otherwise the two checks above would hold
    // without showing anything.
    EXPECT_NE(test::read_text(b.out / "manifest.json"), json_before);
}

TEST(Manifests, JsonThatCannotBeWrittenStopsBeforeTheCsv) {
    OutputsBed b;
    b.record(b.plan_a, "/out/a.mp4");
    // A folder that is not empty cannot be replaced by a file, so writing the JSON must fail. The
    // missing CSV then shows that the JSON is written first.
    std::filesystem::create_directories(b.out / "manifest.json" / "inside");
    std::string got = test::error_of([&] { write_queue_manifests(b.handle(), b.project_id(), b.out.path()); });
    EXPECT_EQ(got.rfind("io error: ", 0), 0u) << got;
    EXPECT_FALSE(std::filesystem::exists(b.out / "manifest.csv"));
}

TEST(UsageCounts, EachShotAndTheTrackCountOnce) {
    OutputsBed b;
    b.project.music_assets = {test::make_music("m1")};
    b.save();
    records::CombinationPlanItem p = b.plan_a; // a1 twice and a material that is gone
    p.music_asset_id = "m1";
    db::Connection conn = db::open_database(b.handle());
    // Counting goes by shot, not by distinct asset: a1 fills two shots and rises from 0 to 2. The
    // shot whose asset has no row raises no error.
    bump_usage_counts(conn, p);
    EXPECT_EQ(b.count("SELECT usage_count FROM assets WHERE id = 'a1'"), 2);
    EXPECT_EQ(b.count("SELECT usage_count FROM music_assets WHERE id = 'm1'"), 1);
    // Without a track the second call may only touch assets, so m1 stays at 1.
    p.music_asset_id = std::nullopt;
    bump_usage_counts(conn, p);
    EXPECT_EQ(b.count("SELECT usage_count FROM music_assets WHERE id = 'm1'"), 1);
}

} // namespace
} // namespace vantrel::queue
