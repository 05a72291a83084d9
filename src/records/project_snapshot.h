#pragma once
// One whole project in one record, and the envelope of a configuration export.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/asset.h"
#include "records/asset_binding_rule.h"
#include "records/asset_mutex_rule.h"
#include "records/combination_plan_item.h"
#include "records/combination_rule_config.h"
#include "records/global_settings.h"
#include "records/music_asset.h"
#include "records/project.h"
#include "records/record_io.h"
#include "records/shot_asset_link.h"
#include "records/shot_group.h"
#include "records/title_preset.h"

namespace vantrel::records {

struct ProjectSnapshot {
    Project project;
    std::vector<ShotGroup> shot_groups;
    std::vector<Asset> assets;
    std::vector<ShotAssetLink> shot_asset_links;
    std::vector<MusicAsset> music_assets;
    std::vector<TitlePreset> title_presets;
    std::vector<AssetMutexRule> asset_mutex_rules;
    std::vector<AssetBindingRule> asset_binding_rules;
    CombinationRuleConfig combination_rule_config;
    std::vector<CombinationPlanItem> combination_plans;
    GlobalSettings global_settings;

    bool operator==(const ProjectSnapshot&) const = default;
};

struct MixConfigExport {
    std::string format;
    uint32_t format_version = 0;
    std::string exported_at;
    ProjectSnapshot snapshot;

    bool operator==(const MixConfigExport&) const = default;
};

inline constexpr std::string_view kMixConfigFormat = "vantrel.mixconfig";
inline constexpr uint32_t kMixConfigFormatVersion = 1;

// read_project_snapshot_value / _seq_value / _json, write_project_snapshot_compact / _pretty
VANTREL_RECORD_IO_DECLARE(ProjectSnapshot, project_snapshot)
inline ProjectSnapshot read_project_snapshot_value_array(const nlohmann::json& v) {
    return read_project_snapshot_seq_value(v);
}

// The envelope read from the whole text of a configuration file.
MixConfigExport read_mixconfig_json(std::string_view text);
// The envelope as indented text from level 0, no final line feed.
std::string write_mixconfig_json(const MixConfigExport& e);

} // namespace vantrel::records
