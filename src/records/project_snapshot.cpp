/*
 * Binds a whole project and its export envelope to JSON. The snapshot's members are records or
 * lists of records, so each is read and written through its own table, and a failure in a nested
 * one fails the whole read.
 */
#include "records/project_snapshot.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(ProjectSnapshot, "ProjectSnapshot") {
    using S = ProjectSnapshot;
    return {
        field<&S::project>("project"),
        field<&S::shot_groups>("shot_groups"),
        field<&S::assets>("assets"),
        field<&S::shot_asset_links>("shot_asset_links"),
        field<&S::music_assets>("music_assets"),
        field<&S::title_presets>("title_presets"),
        field<&S::asset_mutex_rules>("asset_mutex_rules"),
        field<&S::asset_binding_rules>("asset_binding_rules"),
        field<&S::combination_rule_config>("combination_rule_config"),
        field<&S::combination_plans>("combination_plans"),
        field<&S::global_settings>("global_settings"),
    };
}

VANTREL_RECORD_FIELDS(MixConfigExport, "MixConfigExport") {
    using E = MixConfigExport;
    // format and format_version are plain fields here, handed to the caller as read.
    return {
        field<&E::format>("format"),
        field<&E::format_version>("format_version"),
        field<&E::exported_at>("exported_at"),
        field<&E::snapshot>("snapshot"),
    };
}

VANTREL_RECORD_IO_DEFINE(ProjectSnapshot, project_snapshot)

MixConfigExport read_mixconfig_json(std::string_view text) { return read_whole_text<MixConfigExport>(text); }

// The nested snapshot is indented one level deeper, since write_record_pretty passes level + 1 to
// its fields.
std::string write_mixconfig_json(const MixConfigExport& e) { return pretty_text(e, 0); }

} // namespace vantrel::records
