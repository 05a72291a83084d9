// The two combination rows end to end over a migrated store, and the seeded
// order they draw in. Expected orders come from the draw rules worked by hand
// (FNV-1a seed, xorshift64 pairs, plain remainder), not from this code.
#include "features/planning/combination_service.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>

#include "features/planning/commands.h"
#include "features/project/project_service.h"
#include "features/project/store_test_support.h"
#include "support/command_harness.h"
#include "utils/hash.h"

namespace vantrel::combination {
namespace {

using nlohmann::json;

// Plain repeated multiplication with no overflow check: a product past 2^128 wraps. The 2^100 used
// below fits, and an exponent of 0 or less gives 1.
u128 pow_u128(u128 base, int exp) {
    u128 v = 1;
    while (exp-- > 0) v *= base;
    return v;
}

// Builds values that C++ cannot write as an integer literal, folding from the left: "123" goes 1,
// 12, 123. The characters are not checked, so pass digits alone.
u128 decimal(std::string_view digits) {
    u128 v = 0;
    for (char c : digits) v = v * 10 + u128(c - '0');
    return v;
}

// Draws until the sampler runs dry or at_most indices are held. Without at_most the sampler itself
// must end the loop, so a huge count over a huge total needs the cap.
std::vector<u128> take(u128 total, int64_t count, std::string_view seed, size_t at_most = SIZE_MAX) {
    IndexSampler s(total, count, seed);
    std::vector<u128> out;
    while (out.size() < at_most) {
        std::optional<u128> i = s.next();
        if (!i) break;
        out.push_back(*i);
    }
    return out;
}
using Indices = std::vector<u128>;

// ---------------------------------------------------------------------------
// A project whose shot groups, materials and links a test lays out.

struct CombinationBed : test::CommandHarness {
    // The layout methods edit this copy in memory; the commands read the store, so they see none
    // of it before save().
    records::ProjectSnapshot s;
    // Materials made so far; material() takes it off the clock digits to make each one older than
    // the last.
    int materials = 0;

    // The default project arrives with shot groups of its own. They are deleted from the store and
    // from the copy alike, so that a test's pools come from its own groups and a bed with no
    // layout really has none.
    CombinationBed() : CommandHarness(register_planning_commands) {
        s = store::load_or_create_latest_project(handle());
        for (const auto& g : s.shot_groups) store::delete_shot_group(handle(), g.id);
        s.shot_groups.clear();
    }
    db::DatabaseHandle handle() const { return database_handle_for_combination(*state); }
    const std::string& pid() const { return s.project.id; }

    // The number of groups already there is passed as the new group's position, so groups stand in
    // the order of the calls: 0 for the first, 1 for the second. A disabled group takes a position
    // too.
    void group(const std::string& id, bool enabled = true) {
        records::ShotGroup g =
            records::new_shot_group(id, pid(), "镜头 " + id, int64_t(s.shot_groups.size()), "2025-01-01T00:00:00Z");
        g.enabled = enabled;
        s.shot_groups.push_back(g);
    }
    // Each material is older than the one before it, so materials keep this order.
    void material(const std::string& id, bool enabled = true) {
        // Not a real time of day, just six digits that sort as text: the first material gets
        // T900000, the second T899999. The width must stay the same, or text order and number
        // order would part.
        records::Asset a = test::make_asset(id, 5000, "2025-01-01T" + std::to_string(900000 - materials++));
        a.enabled = enabled;
        s.assets.push_back(a);
    }
    void link(const std::string& group_id, const std::string& asset_id, bool enabled = true) {
        s.shot_asset_links.push_back(test::make_link(group_id, asset_id, enabled));
    }
    // Groups g<n>, numbered on from those there, linking the named materials (each made once, on first sight).
    void pools(const std::vector<std::vector<std::string>>& pools) {
        // The id comes from the current group count, so a second call goes on where the first
        // stopped: after 38 groups the next is g38.
        for (const auto& pool : pools) {
            std::string g = "g" + std::to_string(s.shot_groups.size());
            group(g);
            for (const auto& a : pool) {
                // A material named in several pools must be one asset with several links. {a, b}
                // and {a, c} make three materials and four links, which is what lets a draw pick
                // "a" twice.
                bool known = false;
                for (const auto& m : s.assets) known = known || m.id == a;
                if (!known) material(a);
                link(g, a);
            }
        }
    }
    // Call it after the layout and before the command under test, and again after any later change
    // to the layout.
    void save() { store::save_project_snapshot(handle(), s); }

    // The count is JSON rather than an integer so that a test can also send a fraction. The reply
    // comes back unjudged, for tests that expect a refusal.
    CommandReply generate(json count, const std::string& seed = "abc") {
        return call("generate_combinations", {{"projectId", pid()}, {"count", count}, {"seed", seed}});
    }
    // For calls that must succeed. On failure the test is marked failed and a null value returned,
    // since the error text is not JSON to parse.
    json generated(json count, const std::string& seed = "abc") {
        CommandReply r = generate(std::move(count), seed);
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text) : json();
    }
    std::string total() { return ok("calculate_combination_total", {{"projectId", pid()}}).get<std::string>(); }
    // Counts the rows of the whole table through a connection of its own, so it sees what was
    // really committed, not what a reply claims.
    int64_t rows() const {
        db::Connection c = db::open_database(handle());
        return c.prepare("SELECT COUNT(*) FROM combinations").single_integer();
    }
    // The asset ids of each candidate, joined.
    static std::vector<std::string> picks(const json& result) {
        // Joins in selection order, one letter per shot group: "bd" is b from the first group and
        // d from the second. Ids of one letter keep the joined text unambiguous.
        std::vector<std::string> out;
        for (const auto& c : result["combinations"]) {
            std::string p;
            for (const auto& e : c["selection"]) p += e["asset_id"].get<std::string>();
            out.push_back(p);
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// The seeded order

TEST(CombinationOrder, SeedHashStartsFromItsOwnValue) {
    EXPECT_EQ(seed_state("abc"), 0xe16801510db89efdull);
    EXPECT_EQ(seed_state(""), 0x14650fb0739d0383ull);
    // Bytes of the UTF-8 text, not UTF-16 units.
    EXPECT_NE(seed_state("镜"), seed_state("\x95"));
}

// The limit lies between 100000 and 100001. The same seed starts with 87715 on one side and 38462
// on the other, so moving the limit or changing a draw rule changes what a given seed produces.
TEST(CombinationOrder, SamplesAreFixedOnBothSidesOfTheShuffleLimit) {
    // Ten are asked of a space of six: the sampler stops after six, with every index from 0 to 5
    // given once.
    EXPECT_EQ(take(6, 10, "abc"), (Indices{4, 3, 1, 2, 0, 5}));
    EXPECT_EQ(take(6, 10, ""), (Indices{1, 3, 4, 0, 5, 2}));
    EXPECT_EQ(take(100000, 3, "abc"), (Indices{87715, 58096, 83304})); // the whole range shuffled
    EXPECT_EQ(take(100001, 3, "abc"), (Indices{38462, 26460, 16873})); // sparse
    EXPECT_EQ(take(pow_u128(2, 100), 3, "abc"),
              (Indices{decimal("15894883487805248408724399969"), decimal("357787310064998370517556370210"),
                       decimal("951394634522291282682053397466")}));
    EXPECT_TRUE(take(6, 0, "abc").empty());
    EXPECT_TRUE(take(6, -5, "abc").empty());
    // One total on each side of the limit, drawn until exhausted. Once sorted, position i must
    // hold i, which rules out a repeated, missing or out-of-range index. The size is asserted
    // first so that the loop covers the whole range.
    for (u128 total : {u128(7), u128(100003)}) {
        Indices all = take(total, INT64_MAX, "x");
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), size_t(total));
        for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], u128(i));
    }
}

// At 16 bytes an index, 2^62 of them would take 2^66 bytes, so this test can finish only if next()
// works them out one at a time.
TEST(CombinationOrder, IndicesAreDrawnOnlyWhenAskedFor) {
    // 2^62 wanted from a space of 2^100: nothing is held for the indices not
    // yet drawn, and the first ones are those of a small count.
    Indices first = take(pow_u128(2, 100), int64_t(1) << 62, "abc", 3);
    EXPECT_EQ(first, take(pow_u128(2, 100), 3, "abc"));
}

// ---------------------------------------------------------------------------
// Counting

TEST(CombinationTotal, ExactProductInDecimal) {
    {
        CombinationBed b;
        b.save();
        // The product over no pools would be 1 by arithmetic; the command must answer 0.
        EXPECT_EQ(b.total(), "0"); // no shot group at all
    }
    {
        // 40 shot groups sharing 10 materials: 10^40, past any machine word.
        CombinationBed b;
        std::vector<std::string> ten;
        for (int i = 0; i < 10; ++i) ten.push_back("m" + std::to_string(i));
        b.pools(std::vector<std::vector<std::string>>(40, ten));
        b.save();
        // 2^128 is about 3.4 * 10^38, so 10^40 does not fit u128 either. The total must be
        // multiplied out in decimal and travel as a string.
        EXPECT_EQ(b.total(), "1" + std::string(40, '0'));
    }
    {
        CombinationBed b;
        b.pools({{"a", "b"}, {"c", "d", "e"}});
        b.save();
        EXPECT_EQ(b.total(), "6");
    }
    CombinationBed b;
    // An unknown project is an error, not a total of "0".
    CommandReply r = b.call("calculate_combination_total", {{"projectId", "no-such-project"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "database error: Query returned no rows");
}

TEST(CombinationPools, EnabledGroupsLinksAndMaterialsOnly) {
    CombinationBed b;
    b.group("off", false); // disabled, though linked
    b.group("g1");
    b.group("g2");
    b.group("g3"); // links only to a disabled material
    b.group("g4"); // only a disabled link
    for (const char* m : {"a", "b", "c"}) b.material(m);
    b.material("gone", false);
    b.link("off", "a");
    b.link("g1", "c");
    b.link("g1", "a"); // pool order is material order, not link order
    b.link("g2", "b");
    b.link("g2", "c", false);
    b.link("g3", "gone");
    b.link("g4", "b", false);
    b.save();
    db::Connection conn = db::open_database(b.handle());
    std::vector<CombinationPool> pools = load_combination_pools(conn, b.pid());
    // g3 and g4 have no usable material and drop out. Kept as empty pools, they would bring the
    // product to 0 and block g1 and g2.
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[0].shot_group_id, "g1");
    EXPECT_EQ(pools[0].shot_group_name, "镜头 g1");
    EXPECT_EQ(pools[0].asset_ids, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(pools[0].asset_names, (std::vector<std::string>{"a.mp4", "c.mp4"}));
    EXPECT_EQ(pools[1].asset_ids, (std::vector<std::string>{"b"}));
}

// The fallback applies when the project has no enabled link at all. The first enabled group, here
// not the first group, takes every enabled material, and "second" gets no pool.
TEST(CombinationPools, NoEnabledLinkMakesOnePoolOfEveryEnabledMaterial) {
    CombinationBed b;
    b.group("off", false);
    b.group("first");
    b.group("second");
    for (const char* m : {"x", "y", "z"}) b.material(m);
    b.material("gone", false);
    // A disabled link must not count as a link, or the fallback would not set in and no pool would
    // be left.
    b.link("second", "x", false);
    b.save();
    db::Connection conn = db::open_database(b.handle());
    std::vector<CombinationPool> pools = load_combination_pools(conn, b.pid());
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].shot_group_id, "first");
    EXPECT_EQ(pools[0].asset_ids, (std::vector<std::string>{"x", "y", "z"}));
    // Counting follows the same fallback: one pool of three, not three for each group.
    EXPECT_EQ(b.total(), "3");
}

// ---------------------------------------------------------------------------
// Generating

TEST(GenerateCombinations, RecordsEachNewCombinationOnceInSeededOrder) {
    CombinationBed b;
    b.pools({{"a", "b"}, {"c", "d", "e"}});
    b.save();
    json r = b.generated(10);
    // The requested count is echoed as sent even when the space is smaller. Running out of
    // combinations is no conflict.
    EXPECT_EQ(r["requested_count"], 10);
    EXPECT_EQ(r["actual_count"], 6);
    EXPECT_EQ(r["total_combinations"], "6");
    EXPECT_EQ(r["conflicts"], json::array());
    // Indices 4, 3, 1, 2, 0, 5 with the last pool turning fastest.
    EXPECT_EQ(CombinationBed::picks(r), (std::vector<std::string>{"bd", "bc", "ad", "ae", "ac", "be"}));

    // The reply keeps its members in their declared order.
    std::string text = b.generate(0).text;
    // Compared as raw text because a parsed nlohmann::json object sorts its keys and would hide a
    // changed order. A count of 0 also records nothing, which the row check below relies on.
    EXPECT_EQ(text, "{\"requested_count\":0,\"actual_count\":0,\"total_combinations\":\"6\",\"combinations\":[],"
                    "\"conflicts\":[]}");

    const json& first = r["combinations"][0];
    EXPECT_EQ(first["sequence_number"], 1);
    EXPECT_EQ(
        first["combination_json"],
        "[{\"shot_group_id\":\"g0\",\"shot_group_name\":\"镜头 g0\",\"asset_id\":\"b\",\"asset_name\":\"b.mp4\"},"
        "{\"shot_group_id\":\"g1\",\"shot_group_name\":\"镜头 g1\",\"asset_id\":\"d\",\"asset_name\":\"d.mp4\"}]");
    EXPECT_EQ(first["selection"], json::parse(first["combination_json"].get<std::string>()));

    db::Connection conn = db::open_database(b.handle());
    // Sorted by sequence number so that row n can be held against entry n - 1 of the reply.
    auto st = conn.prepare("SELECT id, project_id, signature, sequence_number, combination_json, status, created_at, "
                           "rendered_at FROM combinations ORDER BY sequence_number");
    // A version 4 UUID: the third part starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    for (int64_t n = 1; n <= 6; ++n) {
        ASSERT_TRUE(st.step());
        db::Row row = st.row();
        const json& c = r["combinations"][size_t(n - 1)];
        EXPECT_TRUE(std::regex_match(row.text(0), uuid)) << row.text(0);
        EXPECT_EQ(row.text(1), b.pid());
        EXPECT_EQ(row.text(2), c["signature"]);
        EXPECT_EQ(row.integer(3), n);
        EXPECT_EQ(c["sequence_number"], n);
        EXPECT_EQ(row.text(4), c["combination_json"]);
        EXPECT_EQ(row.text(5), "planned");
        EXPECT_TRUE(std::regex_match(row.text(6), stamp)) << row.text(6);
        EXPECT_TRUE(row.is_null(7));
    }
    // No seventh row: the call with count 0 in between left nothing behind.
    EXPECT_FALSE(st.step());

    // Again with the same seed: every one is stored already, and said once.
    json again = b.generated(10);
    EXPECT_EQ(again["actual_count"], 0);
    EXPECT_EQ(again["combinations"], json::array());
    EXPECT_EQ(again["conflicts"], json::array({kAlreadyGenerated}));
    EXPECT_EQ(b.rows(), 6);
}

TEST(GenerateCombinations, CountsAndSeeds) {
    struct Case {
        const char* what;
        json count;
        const char* seed;
        int64_t recorded;
        std::vector<std::string> picks;
    };
    const std::vector<Case> cases = {
        {"zero", 0, "abc", 0, {}},
        {"negative", -3, "abc", 0, {}},
        {"fewer than the space", 2, "abc", 2, {"bd", "bc"}},
        {"empty seed", 3, "", 3, {"ad", "bc", "bd"}},
        {"far more than the space", json(int64_t(1) << 62), "abc", 6, {"bd", "bc", "ad", "ae", "ac", "be"}},
    };
    // A fresh bed for each case, since combinations stored by an earlier case would be refused and
    // change both the picks and the row count.
    for (const Case& c : cases) {
        CombinationBed b;
        b.pools({{"a", "b"}, {"c", "d", "e"}});
        b.save();
        json r = b.generated(c.count, c.seed);
        // The reply repeats even a negative count unchanged; it is not raised to 0.
        EXPECT_EQ(r["requested_count"], c.count) << c.what;
        EXPECT_EQ(r["actual_count"], c.recorded) << c.what;
        EXPECT_EQ(r["total_combinations"], "6") << c.what;
        EXPECT_EQ(CombinationBed::picks(r), c.picks) << c.what;
        EXPECT_EQ(b.rows(), c.recorded) << c.what;
    }
}

TEST(GenerateCombinations, SequenceNumbersGoOnFromTheProjectsLast) {
    CombinationBed b;
    b.pools({{"a", "b"}, {"c", "d", "e"}});
    b.save();
    EXPECT_EQ(b.generated(2)["combinations"][1]["sequence_number"], 2);
    // Ten draws cover all six combinations whatever the seed. The two stored above are refused and
    // use up no number, so the four new ones run from 3 to 6 without a gap.
    json r = b.generated(10, "other");
    EXPECT_EQ(r["actual_count"], 4);
    std::vector<int64_t> numbers;
    for (const auto& c : r["combinations"]) numbers.push_back(c["sequence_number"]);
    EXPECT_EQ(numbers, (std::vector<int64_t>{3, 4, 5, 6}));
}

TEST(GenerateCombinations, OneMaterialTwiceIsRefused) {
    // "a" is in both shot groups: (a, a) is never recorded and no other draw replaces it.
    CombinationBed b;
    b.pools({{"a", "b"}, {"a", "c"}});
    b.save();
    json r = b.generated(4);
    // The total is the plain product, 2 * 2, and still includes the pair (a, a) that is never
    // recorded.
    EXPECT_EQ(r["total_combinations"], "4");
    EXPECT_EQ(r["actual_count"], 3);
    EXPECT_EQ(r["conflicts"], json::array({kSameAssetTwice}));
    for (const std::string& p : CombinationBed::picks(r)) EXPECT_NE(p, "aa");
    EXPECT_EQ(b.rows(), 3);
}

TEST(GenerateCombinations, RefusalsAndErrors) {
    {
        // An enabled group in a project without materials: even the fallback has nothing to offer.
        CombinationBed b;
        b.group("empty");
        b.save();
        CommandReply r = b.generate(5);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, kNoUsablePool);
    }
    {
        // 10^38 fits 128 bits; 10^39 does not.
        CombinationBed b;
        std::vector<std::string> ten;
        for (int i = 0; i < 10; ++i) ten.push_back("m" + std::to_string(i));
        b.pools(std::vector<std::vector<std::string>>(38, ten));
        b.save();
        json r = b.generated(3);
        EXPECT_EQ(r["total_combinations"], "1" + std::string(38, '0'));
        EXPECT_EQ(r["actual_count"], 0); // 38 shots from 10 materials always repeat one
        EXPECT_EQ(r["conflicts"], json::array({kSameAssetTwice}));

        // Adds a 39th group over the same ten materials, which takes the space from 10^38 to
        // 10^39.
        b.pools({ten});
        b.save();
        CommandReply big = b.generate(3);
        EXPECT_FALSE(big.ok);
        EXPECT_EQ(big.text, kSpaceTooLarge);
        // Counting still answers exactly where generating refuses, because it does not need the
        // total to fit 128 bits.
        EXPECT_EQ(b.total(), "1" + std::string(39, '0'));
    }
    CombinationBed b;
    // One material makes a usable pool, so the refusal below can come from the count alone.
    b.pools({{"a"}});
    b.save();
    CommandReply r = b.generate(1.5);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("invalid args `count`"), std::string::npos) << r.text;
    EXPECT_EQ(b.rows(), 0);
}

TEST(GenerateCombinations, AFailureKeepsNoneOfTheCallsRows) {
    CombinationBed b;
    b.pools({{"a", "b"}, {"c", "d", "e"}});
    b.save();
    {
        db::Connection c = db::open_database(b.handle());
        // Lets three inserts through and aborts the fourth. In SQLite, ABORT undoes just the
        // failing statement, so the three earlier rows go away only if the call runs as one
        // transaction and rolls it back.
        c.exec("CREATE TRIGGER fourth_insert BEFORE INSERT ON combinations "
               "WHEN (SELECT COUNT(*) FROM combinations) >= 3 BEGIN SELECT RAISE(ABORT, 'disk is tired'); END");
    }
    CommandReply r = b.generate(10);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "database error: disk is tired");
    EXPECT_EQ(b.rows(), 0);
    {
        // With the trigger still in place the next call would fail at its fourth row as well.
        db::Connection c = db::open_database(b.handle());
        c.exec("DROP TRIGGER fourth_insert");
    }
    // Nothing of the failed call is left to refuse or to number after.
    json again = b.generated(10);
    EXPECT_EQ(again["actual_count"], 6);
    EXPECT_EQ(again["combinations"][0]["sequence_number"], 1);
}

// The signature is a hash of this exact text, so a changed byte, member order or number form (1.0,
// not 1) gives a new signature, and those already stored would no longer match. The ids carry a
// quote, a backslash and a newline to pin the escaping. Group and file names do not appear in the
// document, so they have no part in the signature.
TEST(CombinationSignature, DocumentMemberByMember) {
    std::vector<PlanSelectionEntry> sel = {{"g\"1", "A", "a\\1", "a.mp4"}, {"g2", "B", "b\n", "b.mp4"}};
    const std::string doc = signature_document("p-1", sel);
    EXPECT_EQ(doc, "{\"project_id\":\"p-1\",\"template_id\":null,\"shot_group_ids\":[\"g\\\"1\",\"g2\"],"
                   "\"asset_ids\":[\"a\\\\1\",\"b\\n\"],\"shot_order\":[\"g\\\"1\",\"g2\"],"
                   "\"trim_params\":[\"g\\\"1\",\"g2\"],\"speed_params\":[1.0,1.0],\"title_version\":\"v1\","
                   "\"background_music_id\":null,\"global_config_version\":1}");

    CombinationBed b;
    // One material in each pool leaves a single possible combination, so the expected ids do not
    // depend on the seed.
    b.pools({{"a"}, {"c"}});
    b.save();
    json r = b.generated(1);
    EXPECT_EQ(r["combinations"][0]["signature"],
              sha256_hex("{\"project_id\":\"" + b.pid() +
                         "\",\"template_id\":null,\"shot_group_ids\":[\"g0\",\"g1\"],\"asset_ids\":[\"a\",\"c\"],"
                         "\"shot_order\":[\"g0\",\"g1\"],\"trim_params\":[\"g0\",\"g1\"],\"speed_params\":[1.0,1.0],"
                         "\"title_version\":\"v1\",\"background_music_id\":null,\"global_config_version\":1}"));
}

} // namespace
} // namespace vantrel::combination
