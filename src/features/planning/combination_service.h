#pragma once
// Counting and generating a project's combinations on the native side: one
// material per usable shot pool, drawn in a seeded order, each new one stored
// as a 'planned' combinations row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "database/connection.h"
#include "records/record_engine.h"

namespace vantrel::combination {

using u128 = unsigned __int128;

db::DatabaseHandle database_handle_for_combination(const AppState& state);

// One usable shot group; asset_ids and asset_names run in parallel.
struct CombinationPool {
    std::string shot_group_id;
    std::string shot_group_name;
    std::vector<std::string> asset_ids;
    std::vector<std::string> asset_names;
};

struct PlanSelectionEntry {
    std::string shot_group_id;
    std::string shot_group_name;
    std::string asset_id;
    std::string asset_name;
};

struct CombinationCandidate {
    std::string signature;
    int64_t sequence_number = 0;
    std::vector<PlanSelectionEntry> selection;
    std::string combination_json;
};

struct GenerateCombinationsResult {
    int64_t requested_count = 0;
    int64_t actual_count = 0;
    std::string total_combinations;
    std::vector<CombinationCandidate> combinations;
    std::vector<std::string> conflicts;
};

// Members in declared order: requested_count, actual_count,
// total_combinations, combinations, conflicts.
std::string write_generate_combinations_result_compact(const GenerateCombinationsResult& r);

inline constexpr const char* kNoUsablePool = "至少需要一个包含可用素材的启用镜头池";
inline constexpr const char* kSpaceTooLarge = "当前组合数过大，后端随机抽样暂不支持超过 u128 的索引空间";
inline constexpr const char* kSameAssetTwice = "同一成片不能重复使用相同素材";
inline constexpr const char* kAlreadyGenerated = "已生成组合不会再次生成";

// Pools of the project's enabled shot groups, in sort order. With no enabled
// link at all, the first enabled group holds every enabled material. Reads
// only groups, links and materials; an unknown project is the store's
// no-rows error, as its snapshot load is.
std::vector<CombinationPool> load_combination_pools(db::Connection& conn, const std::string& project_id);

// The size of the space in decimal; "0" without a pool.
std::string count_combinations(const db::DatabaseHandle& handle, const std::string& project_id);

// Draws up to count combinations and stores the new ones, all in one
// transaction: any failure keeps none of the call's rows.
GenerateCombinationsResult generate_combination_candidates(const db::DatabaseHandle& handle,
                                                           const std::string& project_id, int64_t count,
                                                           const std::string& seed);

// ---- the seeded order (the same on every machine) ----

// FNV-1a over the UTF-8 bytes from 0x14650fb0739d0383; 0 becomes 1.
uint64_t seed_state(std::string_view seed);

// xorshift64 (13, 7, 17); a draw joins two steps into 128 bits, high first,
// and keeps the plain remainder.
class SeededDraws {
public:
    explicit SeededDraws(uint64_t state) : x_(state) {}
    uint64_t step();
    u128 below(u128 bound);

private:
    uint64_t x_;
};

// Distinct indices of [0, total), min(total, count) of them, each drawn only
// when asked for. Up to 100,000 the whole range is shuffled first; above it a
// sparse Fisher-Yates keeps only the displaced entries.
class IndexSampler {
public:
    IndexSampler(u128 total, int64_t count, std::string_view seed);
    std::optional<u128> next();

private:
    struct Hash {
        size_t operator()(u128 v) const noexcept {
            return std::hash<uint64_t>{}(uint64_t(v) ^ (uint64_t(v >> 64) * 0x9e3779b97f4a7c15ull));
        }
    };
    u128 total_;
    u128 k_;
    u128 t_ = 0;
    SeededDraws draws_;
    std::vector<uint32_t> shuffled_;
    std::unordered_map<u128, u128, Hash> displaced_;
};

inline constexpr uint64_t kFullShuffleLimit = 100000;

// The text whose SHA-256 is a combination's signature.
std::string signature_document(std::string_view project_id, const std::vector<PlanSelectionEntry>& selection);

} // namespace vantrel::combination

namespace vantrel::records {
VANTREL_RECORD_TABLE(combination::PlanSelectionEntry)
VANTREL_RECORD_TABLE(combination::CombinationCandidate)
VANTREL_RECORD_TABLE(combination::GenerateCombinationsResult)
} // namespace vantrel::records
