#pragma once
// Eight named lists of tag texts: a material's tags, and a shot group's
// required and excluded tags.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_io.h"

namespace vantrel::records {

struct AssetTags {
    std::vector<std::string> topic;
    std::vector<std::string> scene;
    std::vector<std::string> product;
    std::vector<std::string> project; // ids of the projects the material belongs to
    std::vector<std::string> person;
    std::vector<std::string> city;
    std::vector<std::string> purpose;
    std::vector<std::string> custom_tags;

    bool operator==(const AssetTags&) const = default;
    // All eight lists empty.
    bool empty() const;
};

// The keys in declared order; also the `tag_type` values of stored tag rows.
inline constexpr std::array<std::string_view, 8> kAssetTagKeys = {"topic",  "scene", "product", "project",
                                                                  "person", "city",  "purpose", "custom_tags"};

// The list under a key, or nullptr for a key that names none.
std::vector<std::string>* asset_tag_list(AssetTags& tags, std::string_view key);
const std::vector<std::string>* asset_tag_list(const AssetTags& tags, std::string_view key);

VANTREL_RECORD_IO_DECLARE(AssetTags, asset_tags)
// The value form: members in key order (city, custom_tags, ..., topic).
nlohmann::json asset_tags_to_value(const AssetTags& tags);
// A shot-group tag column: its compact text read whole; any text that does not
// read (the column default "{}", empty, malformed, trailing text) gives the
// empty tag set.
AssetTags read_asset_tags_column(std::string_view text) noexcept;

} // namespace vantrel::records
