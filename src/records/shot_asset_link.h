#pragma once
// Puts one material into the pool of one shot group.
#include <cstdint>
#include <optional>
#include <string>

#include "records/record_io.h"

namespace vantrel::records {

struct ShotAssetLink {
    std::string shot_group_id;
    std::string asset_id;
    double weight = 1.0;
    std::optional<int64_t> max_usage_count; // none: no limit
    bool enabled = true;

    bool operator==(const ShotAssetLink&) const = default;
};

// A new link: weight 1, no limit, enabled.
ShotAssetLink new_shot_asset_link(std::string shot_group_id, std::string asset_id);

VANTREL_RECORD_IO_DECLARE(ShotAssetLink, shot_asset_link)
VANTREL_RECORD_LIST_IO_DECLARE(ShotAssetLink, shot_asset_link)

} // namespace vantrel::records
