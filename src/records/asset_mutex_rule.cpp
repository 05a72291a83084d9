/*
 * Lists the record keys of AssetMutexRule and defines its reading and writing, alone and in lists.
 */
#include "records/asset_mutex_rule.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(AssetMutexRule, "AssetMutexRule") {
    using M = AssetMutexRule;
    // Left and right are separate keys and are not sorted here, so A/B and B/A remain two
    // different records.
    return {
        field<&M::id>("id"),
        field<&M::project_id>("project_id"),
        field<&M::left_asset_id>("left_asset_id"),
        field<&M::right_asset_id>("right_asset_id"),
        field<&M::enabled>("enabled"),
        field<&M::created_at>("created_at"),
        field<&M::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(AssetMutexRule, asset_mutex_rule)
VANTREL_RECORD_LIST_IO_DEFINE(AssetMutexRule, asset_mutex_rule)

} // namespace vantrel::records
