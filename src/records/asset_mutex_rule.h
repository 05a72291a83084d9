#pragma once
// Two materials of a project that are not to meet in one video.
#include <string>

#include "records/record_io.h"

namespace vantrel::records {

struct AssetMutexRule {
    std::string id;
    std::string project_id;
    std::string left_asset_id;
    std::string right_asset_id;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;

    bool operator==(const AssetMutexRule&) const = default;
};

VANTREL_RECORD_IO_DECLARE(AssetMutexRule, asset_mutex_rule)
VANTREL_RECORD_LIST_IO_DECLARE(AssetMutexRule, asset_mutex_rule)

} // namespace vantrel::records
