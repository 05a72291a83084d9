/*
 * Maps a project's rule switches, modes and attempt budget to their JSON keys and supplies the
 * default record.
 */
#include "records/combination_rule_config.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(CombinationRuleConfig, "CombinationRuleConfig") {
    using C = CombinationRuleConfig;
    // No field is marked P::defaulted, so the struct's initializers serve newly made records such
    // as the one from default_combination_rule_config. Changing an initializer changes what a new
    // configuration starts with.
    return {
        field<&C::enforce_topic_consistency>("enforce_topic_consistency"),
        field<&C::enforce_project_consistency>("enforce_project_consistency"),
        field<&C::prevent_same_asset_in_video>("prevent_same_asset_in_video"),
        field<&C::prevent_adjacent_same_position>("prevent_adjacent_same_position"),
        field<&C::weighted_random>("weighted_random"),
        field<&C::title_mode>("title_mode"),
        field<&C::music_mode>("music_mode"),
        field<&C::max_attempts>("max_attempts"),
    };
}

VANTREL_RECORD_IO_DEFINE(CombinationRuleConfig, combination_rule_config)

// The member initializers are the default record.
CombinationRuleConfig default_combination_rule_config() { return CombinationRuleConfig{}; }

} // namespace vantrel::records
