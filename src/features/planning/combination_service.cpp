/*
 * Turns a project's shot groups and materials into pools, counts the product of their sizes, and
 * draws selections from that space by number. For generation, load_combination_pools fixes the
 * pools and their order, IndexSampler hands out distinct indices from the seed, decode turns an
 * index into one material per pool, and the hash of signature_document's text tells whether that
 * choice is already stored. The reads, the sequence numbers and the inserts share one connection
 * and one transaction. A seed repeats its choices only while the pools and the order of their
 * materials stay the same.
 */
#include "features/planning/combination_service.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include <boost/multiprecision/cpp_int.hpp>

#include "utils/hash.h"
#include "utils/time.h"
#include "utils/uuid.h"

namespace vantrel::combination {
namespace {
// The text whose hash is a combination's signature.
struct SignatureDocument {
    // The text is hashed as a whole: a changed key, default or field order gives new signatures,
    // and combinations stored earlier would no longer be recognised as repeats.
    std::string project_id;
    std::optional<std::string> template_id;
    std::vector<std::string> shot_group_ids;
    std::vector<std::string> asset_ids;
    std::vector<std::string> shot_order;
    std::vector<std::string> trim_params;
    std::vector<double> speed_params;
    // signature_document leaves this and global_config_version at their defaults, and template_id
    // and background_music_id empty.
    std::string title_version = "v1";
    std::optional<std::string> background_music_id;
    int64_t global_config_version = 1;
};
} // namespace
} // namespace vantrel::combination

namespace vantrel::records {
VANTREL_RECORD_TABLE(combination::SignatureDocument)

VANTREL_RECORD_FIELDS(combination::SignatureDocument, "SignatureDocument") {
    using R = combination::SignatureDocument;
    using P = Presence;
    return {
        field<&R::project_id>("project_id"),
        field<&R::template_id, P::optional>("template_id"),
        field<&R::shot_group_ids>("shot_group_ids"),
        field<&R::asset_ids>("asset_ids"),
        field<&R::shot_order>("shot_order"),
        field<&R::trim_params>("trim_params"),
        field<&R::speed_params>("speed_params"),
        field<&R::title_version>("title_version"),
        field<&R::background_music_id, P::optional>("background_music_id"),
        field<&R::global_config_version>("global_config_version"),
    };
}

// These keys also make up the stored combination_json, which append_selection writes from the same
// table, so changing them changes what new rows hold.
VANTREL_RECORD_FIELDS(combination::PlanSelectionEntry, "PlanSelectionEntry") {
    using R = combination::PlanSelectionEntry;
    return {
        field<&R::shot_group_id>("shot_group_id"),
        field<&R::shot_group_name>("shot_group_name"),
        field<&R::asset_id>("asset_id"),
        field<&R::asset_name>("asset_name"),
    };
}

VANTREL_RECORD_FIELDS(combination::CombinationCandidate, "CombinationCandidate") {
    using R = combination::CombinationCandidate;
    return {
        field<&R::signature>("signature"),
        field<&R::sequence_number>("sequence_number"),
        field<&R::selection>("selection"),
        field<&R::combination_json>("combination_json"),
    };
}

VANTREL_RECORD_FIELDS(combination::GenerateCombinationsResult, "GenerateCombinationsResult") {
    using R = combination::GenerateCombinationsResult;
    return {
        field<&R::requested_count>("requested_count"),
        field<&R::actual_count>("actual_count"),
        field<&R::total_combinations>("total_combinations"),
        field<&R::combinations>("combinations"),
        field<&R::conflicts>("conflicts"),
    };
}
} // namespace vantrel::records

namespace vantrel::combination {

using boost::multiprecision::cpp_int;
using db::Connection;

db::DatabaseHandle database_handle_for_combination(const AppState& state) {
    return db::database_paths(state.database_path);
}

// ---------------------------------------------------------------------------
// Pools

namespace {

// Gives a missing row found by hand the same error text as the database layer's own no-rows case.
[[noreturn]] void no_rows() { throw AppError::database(db::kNoRowsMessage); }

// An unknown project fails here as its snapshot load would: no project or settings row.
void require_project(Connection& conn, const std::string& project_id) {
    auto project = conn.cached("SELECT id FROM projects WHERE id = ?1");
    project.bind(1, project_id);
    if (!project.step()) no_rows();
    auto settings = conn.cached("SELECT project_id FROM global_settings WHERE project_id = ?1");
    settings.bind(1, project_id);
    if (!settings.step()) no_rows();
}

struct Group {
    std::string id;
    std::string name;
};

struct Material {
    std::string id;
    std::string name;
};

} // namespace

// Reads groups, links and materials in three passes and joins them in memory. Pools follow the
// groups' sort order, and materials inside a pool follow the query order of assets. Both orders
// decide which selection an index stands for.
std::vector<CombinationPool> load_combination_pools(Connection& conn, const std::string& project_id) {
    require_project(conn, project_id);
    std::vector<Group> groups;
    {
        // Disabled groups are dropped while reading, so groups.front() below is the first enabled
        // one.
        auto st =
            conn.cached("SELECT id, name, enabled FROM shot_groups WHERE project_id = ?1 ORDER BY sort_order ASC");
        st.bind(1, project_id);
        while (st.step()) {
            db::Row r = st.row();
            if (r.boolean(2)) groups.push_back({r.text(0), r.text(1)});
        }
    }
    // Group id -> the asset ids its enabled links name.
    std::unordered_map<std::string, std::unordered_set<std::string>> linked;
    // Set by an enabled link of any group in the project, even a disabled group or one whose
    // material is disabled. Such a link is enough to turn off the fallback to all materials, and
    // the result may then be no pools.
    bool any_enabled_link = false;
    {
        auto st = conn.cached("SELECT shot_group_id, asset_id, enabled FROM shot_group_assets\n"
                              "WHERE shot_group_id IN (SELECT id FROM shot_groups WHERE project_id = ?1)");
        st.bind(1, project_id);
        while (st.step()) {
            db::Row r = st.row();
            if (!r.boolean(2)) continue;
            any_enabled_link = true;
            linked[r.text(0)].insert(r.text(1));
        }
    }
    std::vector<Material> materials;
    {
        // Not limited to the project: materials belong to the whole library, and the links alone
        // tie them to its groups.
        auto st = conn.cached("SELECT id, name, enabled FROM assets ORDER BY created_at DESC");
        while (st.step()) {
            db::Row r = st.row();
            if (r.boolean(2)) materials.push_back({r.text(0), r.text(1)});
        }
    }

    std::vector<CombinationPool> pools;
    auto pool_of = [](const Group& g) { return CombinationPool{g.id, g.name, {}, {}}; };
    if (!any_enabled_link) {
        if (groups.empty() || materials.empty()) return pools;
        CombinationPool p = pool_of(groups.front());
        for (const Material& m : materials) {
            p.asset_ids.push_back(m.id);
            p.asset_names.push_back(m.name);
        }
        pools.push_back(std::move(p));
        return pools;
    }
    // A group without an enabled link, or whose linked materials are all disabled, gives no pool.
    // So each pool holds at least one material, which the product in space_size and the remainder
    // in decode rely on.
    for (const Group& g : groups) {
        auto it = linked.find(g.id);
        if (it == linked.end()) continue;
        CombinationPool p = pool_of(g);
        for (const Material& m : materials) {
            if (!it->second.count(m.id)) continue;
            p.asset_ids.push_back(m.id);
            p.asset_names.push_back(m.name);
        }
        if (!p.asset_ids.empty()) pools.push_back(std::move(p));
    }
    return pools;
}

namespace {

cpp_int space_size(const std::vector<CombinationPool>& pools) {
    // Without this the empty product would answer 1 for a project that has nothing to combine.
    if (pools.empty()) return 0;
    cpp_int total = 1;
    for (const CombinationPool& p : pools) total *= p.asset_ids.size();
    return total;
}

} // namespace

// Has no upper limit, unlike generation: the product is an arbitrary-precision integer, so pools
// of 3, 4 and 5 materials give "60" and a space beyond 128 bits is still counted exactly.
std::string count_combinations(const db::DatabaseHandle& handle, const std::string& project_id) {
    Connection conn = db::open_database(handle);
    return space_size(load_combination_pools(conn, project_id)).str();
}

// ---------------------------------------------------------------------------
// The seeded order

uint64_t seed_state(std::string_view seed) {
    uint64_t h = 0x14650fb0739d0383ull;
    // Read as unsigned bytes, so that bytes above 127 are not sign-extended before the xor and
    // give the same state on every platform.
    for (unsigned char c : seed) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // A zero state would stay zero through every xorshift step, and each draw would then be 0.
    return h == 0 ? 1 : h;
}

uint64_t SeededDraws::step() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
}

u128 SeededDraws::below(u128 bound) {
    // Two separate statements fix the order of the steps; inside one expression the compiler could
    // take them either way round. bound must not be 0.
    u128 high = step();
    u128 low = step();
    return ((high << 64) | low) % bound;
}

// A negative count is taken as 0, so next() answers nothing at once. k_ never exceeds total, which
// keeps the remaining range in next() at 1 or more.
IndexSampler::IndexSampler(u128 total, int64_t count, std::string_view seed)
    : total_(total), k_(std::min<u128>(total, u128(std::max<int64_t>(count, 0)))), draws_(seed_state(seed)) {
    if (total_ > kFullShuffleLimit) return;
    // Small spaces are shuffled whole, even when few indices are wanted.
    shuffled_.resize(size_t(total_));
    for (uint32_t i = 0; i < shuffled_.size(); ++i) shuffled_[i] = i;
    // The shuffle does not depend on count, so with the same seed and total a smaller count gives
    // the beginning of a larger one's sequence. A total of 3 draws below(3) and then below(2);
    // position 0 needs no draw.
    for (u128 j = total_; j >= 2; --j) {
        size_t r = size_t(draws_.below(j));
        std::swap(shuffled_[size_t(j - 1)], shuffled_[r]);
    }
}

std::optional<u128> IndexSampler::next() {
    if (t_ >= k_) return std::nullopt;
    if (total_ <= kFullShuffleLimit) return shuffled_[size_t(t_++)];
    // The indices not yet drawn sit in positions 0 to n - 1 of an imagined array. A position
    // missing from displaced_ still holds its own number, so memory grows with the draws and not
    // with the space.
    u128 n = total_ - t_++;
    u128 r = n < 2 ? 0 : draws_.below(n);
    auto at = [&](u128 i) {
        auto it = displaced_.find(i);
        return it == displaced_.end() ? i : it->second;
    };
    u128 picked = at(r);
    // Moves the last remaining entry into the gap. With a total of 200000 and r = 7, the first
    // call answers 7 and puts 199999 there; if r is 7 again, the second answers 199999 and puts
    // 199998 there.
    displaced_[r] = at(n - 1);
    return picked;
}

// ---------------------------------------------------------------------------
// Texts

namespace {

void append_selection(std::string& out, const std::vector<PlanSelectionEntry>& selection) {
    records::Codec<std::vector<PlanSelectionEntry>>::write_compact(out, selection);
}

} // namespace

// Only ids go in, so renaming a group or material keeps the signature, while another order of the
// groups changes it. The project id makes equal selections in two projects differ.
std::string signature_document(std::string_view project_id, const std::vector<PlanSelectionEntry>& selection) {
    SignatureDocument doc;
    doc.project_id = project_id;
    for (const PlanSelectionEntry& e : selection) {
        doc.shot_group_ids.push_back(e.shot_group_id);
        doc.asset_ids.push_back(e.asset_id);
    }
    // The group ids fill three lists, and each entry gets speed 1.0, so these fields add nothing
    // that tells two selections apart.
    doc.shot_order = doc.shot_group_ids;
    doc.trim_params = doc.shot_group_ids;
    doc.speed_params.assign(selection.size(), 1.0);
    return records::compact_text(doc);
}

std::string write_generate_combinations_result_compact(const GenerateCombinationsResult& r) {
    std::string out;
    size_t size = 160;
    // A candidate carries its selection twice, as an array and as text inside combination_json,
    // hence the factor 2. This is only an estimate; the string still grows if escaping needs more.
    for (const CombinationCandidate& c : r.combinations) size += 2 * c.combination_json.size() + 160;
    out.reserve(size);
    records::write_record_compact(out, r);
    return out;
}

// ---------------------------------------------------------------------------
// Generation

namespace {

// The largest value a u128 holds, 2^128 - 1, built once.
const cpp_int& largest_index_space() {
    static const cpp_int v = (cpp_int(1) << 128) - 1;
    return v;
}

// Mixed radix, the last pool turning fastest.
std::vector<PlanSelectionEntry> decode(u128 index, const std::vector<CombinationPool>& pools) {
    // With pools of 2 and 3 materials, index 4 gives the last pool 4 % 3 = 1 and leaves 4 / 3 = 1,
    // so the first pool gets 1 % 2 = 1. Each index below the product gives a different set of
    // positions.
    std::vector<PlanSelectionEntry> out(pools.size());
    for (size_t i = pools.size(); i-- > 0;) {
        const CombinationPool& p = pools[i];
        u128 size = p.asset_ids.size();
        size_t pos = size_t(index % size);
        index /= size;
        out[i] = {p.shot_group_id, p.shot_group_name, p.asset_ids[pos], p.asset_names[pos]};
    }
    return out;
}

// Needed because one material may be linked to several groups and so sit in several pools.
bool repeats_an_asset(const std::vector<PlanSelectionEntry>& selection) {
    for (size_t i = 0; i < selection.size(); ++i)
        for (size_t j = i + 1; j < selection.size(); ++j)
            if (selection[i].asset_id == selection[j].asset_id) return true;
    return false;
}

} // namespace

GenerateCombinationsResult generate_combination_candidates(const db::DatabaseHandle& handle,
                                                           const std::string& project_id, int64_t count,
                                                           const std::string& seed) {
    Connection conn = db::open_database(handle);
    db::Transaction tx(conn);
    std::vector<CombinationPool> pools = load_combination_pools(conn, project_id);
    if (pools.empty()) throw AppError::message(kNoUsablePool);
    cpp_int total = space_size(pools);
    // Checked on the exact total before the u128 product below, which would otherwise wrap round
    // silently.
    if (total > largest_index_space()) throw AppError::message(kSpaceTooLarge);
    u128 space = 1;
    for (const CombinationPool& p : pools) space *= p.asset_ids.size();

    GenerateCombinationsResult result;
    result.requested_count = count;
    result.total_combinations = total.str();

    auto known = conn.cached("SELECT id FROM combinations WHERE signature = ?1");
    auto insert = conn.cached("INSERT INTO combinations(id, project_id, signature, sequence_number, "
                              "combination_json, status, created_at)\n"
                              "VALUES(?1, ?2, ?3, ?4, ?5, 'planned', ?6)");
    int64_t next_number = 0;
    {
        // Numbers start at 1 for a project without rows and then count up in memory, only for
        // stored candidates, so skipped draws leave no gaps.
        auto st = conn.cached("SELECT COALESCE(MAX(sequence_number), 0) + 1 FROM combinations WHERE project_id = ?1");
        st.bind(1, project_id);
        next_number = st.single_integer();
    }

    // Whole seconds: the text changes only when the second does.
    std::chrono::system_clock::time_point stamp_second{};
    std::string stamp;
    auto now_text = [&]() -> const std::string& {
        auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        if (stamp.empty() || second != stamp_second) {
            stamp_second = second;
            stamp = format_rfc3339_seconds(second);
        }
        return stamp;
    };
    std::set<std::string> conflicts; // each reason once, in byte order
    IndexSampler sampler(space, count, seed);
    // Skipped draws are not replaced: the sampler gives at most count indices, so with count 10
    // and 3 skipped, 7 are stored. A count of 0 or less stores nothing.
    while (result.actual_count < count) {
        std::optional<u128> index = sampler.next();
        if (!index) break;
        std::vector<PlanSelectionEntry> selection = decode(*index, pools);
        if (repeats_an_asset(selection)) {
            conflicts.insert(kSameAssetTwice);
            continue;
        }
        std::string signature = sha256_hex(signature_document(project_id, selection));
        known.bind(1, signature);
        bool stored = known.step();
        // Ends the lookup before the next round binds a new signature to the same statement.
        known.reset();
        if (stored) {
            conflicts.insert(kAlreadyGenerated);
            continue;
        }
        CombinationCandidate c;
        c.signature = std::move(signature);
        c.sequence_number = next_number++;
        // Must come before selection is moved into the candidate.
        append_selection(c.combination_json, selection);
        c.selection = std::move(selection);
        insert.bind(1, new_uuid_v4())
            .bind(2, project_id)
            .bind(3, c.signature)
            .bind(4, c.sequence_number)
            .bind(5, c.combination_json)
            .bind(6, now_text());
        insert.execute();
        insert.reset();
        result.combinations.push_back(std::move(c));
        ++result.actual_count;
    }
    tx.commit();

    result.conflicts.assign(conflicts.begin(), conflicts.end());
    return result;
}

} // namespace vantrel::combination
