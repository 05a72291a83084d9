#pragma once
// Binds one material to a required tag.
#include <string>

#include "records/record_io.h"

namespace vantrel::records {

struct AssetBindingRule {
    std::string id;
    std::string project_id;
    std::string asset_id;
    std::string required_tag_type; // one of kAssetTagKeys
    std::string required_tag_value;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;

    bool operator==(const AssetBindingRule&) const = default;
};

VANTREL_RECORD_IO_DECLARE(AssetBindingRule, asset_binding_rule)
VANTREL_RECORD_LIST_IO_DECLARE(AssetBindingRule, asset_binding_rule)

} // namespace vantrel::records
