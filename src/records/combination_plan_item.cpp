/*
 * Ties each member of a plan item to its JSON key and marks how some of them may be missing, and
 * turns a diversity score into its label. The shots member holds records with a field table of
 * their own.
 */
#include "records/combination_plan_item.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(CombinationPlanItem, "CombinationPlanItem") {
    using I = CombinationPlanItem;
    using P = Presence;
    // selected is marked P::defaulted and relies on the struct's initializer, so an item without
    // that key reads as selected.
    return {
        field<&I::id>("id"),
        field<&I::project_id>("project_id"),
        field<&I::sequence_number>("sequence_number"),
        field<&I::shots>("shots"),
        field<&I::title>("title"),
        field<&I::music_asset_id, P::optional>("music_asset_id"),
        field<&I::music_name>("music_name"),
        field<&I::signature>("signature"),
        field<&I::rule_check_status>("rule_check_status"),
        field<&I::rule_check_messages>("rule_check_messages"),
        field<&I::locked>("locked"),
        field<&I::selected, P::defaulted>("selected"),
        field<&I::diversity_score, P::optional_tail>("diversity_score"),
        field<&I::diversity_level, P::optional_tail>("diversity_level"),
        field<&I::diversity_meta, P::optional_tail>("diversity_meta"),
        field<&I::generation_seed, P::optional_tail>("generation_seed"),
        field<&I::created_at>("created_at"),
        field<&I::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(CombinationPlanItem, combination_plan_item)
VANTREL_RECORD_LIST_IO_DEFINE(CombinationPlanItem, combination_plan_item)

std::string_view diversity_level_for_score(int64_t score) {
    // Tested from the highest band down, so each line needs only its lower bound: 85 fails the
    // first test and passes the second. In another order a lower band would swallow the higher
    // ones. Scores are not range-checked; a negative one ends in the last label.
    if (score >= 90) return kDiversityLevelHigh;
    if (score >= 80) return kDiversityLevelMinimal;
    if (score >= 70) return kDiversityLevelLow;
    return kDiversityLevelStandard;
}

} // namespace vantrel::records
