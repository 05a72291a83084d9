/*
 * Lists the record keys of AssetBindingRule and defines its reading and writing, alone and in
 * lists.
 */
#include "records/asset_binding_rule.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(AssetBindingRule, "AssetBindingRule") {
    using B = AssetBindingRule;
    // No entry is marked optional, and the tag type is bound as a plain string, without a check
    // against the known tag keys here.
    return {
        field<&B::id>("id"),
        field<&B::project_id>("project_id"),
        field<&B::asset_id>("asset_id"),
        field<&B::required_tag_type>("required_tag_type"),
        field<&B::required_tag_value>("required_tag_value"),
        field<&B::enabled>("enabled"),
        field<&B::created_at>("created_at"),
        field<&B::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(AssetBindingRule, asset_binding_rule)
VANTREL_RECORD_LIST_IO_DEFINE(AssetBindingRule, asset_binding_rule)

} // namespace vantrel::records
