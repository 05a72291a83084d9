/*
 * Gives the link between a shot group and an asset its JSON field table, its single and list
 * read/write functions, and a factory that fills in the starting settings.
 */
#include "records/shot_asset_link.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(ShotAssetLink, "ShotAssetLink") {
    return {
        field<&ShotAssetLink::shot_group_id>("shot_group_id"),
        field<&ShotAssetLink::asset_id>("asset_id"),
        field<&ShotAssetLink::weight>("weight"),
        field<&ShotAssetLink::max_usage_count, Presence::optional>("max_usage_count"),
        field<&ShotAssetLink::enabled>("enabled"),
    };
}

VANTREL_RECORD_IO_DEFINE(ShotAssetLink, shot_asset_link)
VANTREL_RECORD_LIST_IO_DEFINE(ShotAssetLink, shot_asset_link)

ShotAssetLink new_shot_asset_link(std::string shot_group_id, std::string asset_id) {
    // Aggregate initialization goes by member order; swapping the two id strings would still
    // compile.
    return ShotAssetLink{std::move(shot_group_id), std::move(asset_id), 1.0, std::nullopt, true};
}

} // namespace vantrel::records
