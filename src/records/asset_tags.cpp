/*
 * Pairs the eight tag lists of AssetTags with their JSON keys and finds a list by its key. kLists
 * runs parallel to kAssetTagKeys in the header, so an index found in one selects the list in the
 * other, and a change to either must be made at the same place in both.
 */
#include "records/asset_tags.h"

#include "records/record_engine.h"

namespace vantrel::records {

namespace {
// Members in declared order, matching kAssetTagKeys.
constexpr std::array<std::vector<std::string> AssetTags::*, 8> kLists = {
    &AssetTags::topic,  &AssetTags::scene, &AssetTags::product, &AssetTags::project,
    &AssetTags::person, &AssetTags::city,  &AssetTags::purpose, &AssetTags::custom_tags};
} // namespace

VANTREL_RECORD_FIELDS(AssetTags, "AssetTags") {
    return {
        field<&AssetTags::topic>("topic"),     field<&AssetTags::scene>("scene"),
        field<&AssetTags::product>("product"), field<&AssetTags::project>("project"),
        field<&AssetTags::person>("person"),   field<&AssetTags::city>("city"),
        field<&AssetTags::purpose>("purpose"), field<&AssetTags::custom_tags>("custom_tags"),
    };
}

VANTREL_RECORD_IO_DEFINE(AssetTags, asset_tags)

nlohmann::json asset_tags_to_value(const AssetTags& tags) { return record_to_value(tags); }

// A failed read is answered with a fresh record, so a caller cannot tell broken text from a column
// without tags.
AssetTags read_asset_tags_column(std::string_view text) noexcept {
    try {
        return read_whole_text<AssetTags>(text);
    } catch (const std::exception&) {
        return AssetTags{};
    }
}

bool AssetTags::empty() const {
    for (auto m : kLists)
        if (!(this->*m).empty()) return false;
    return true;
}

// Linear scan: "city" matches at index 5, and kLists[5] is the city member. The pointer leads into
// tags and is good only as long as that record lives.
std::vector<std::string>* asset_tag_list(AssetTags& tags, std::string_view key) {
    for (size_t i = 0; i < kAssetTagKeys.size(); ++i)
        if (kAssetTagKeys[i] == key) return &(tags.*kLists[i]);
    return nullptr;
}

const std::vector<std::string>* asset_tag_list(const AssetTags& tags, std::string_view key) {
    // The cast selects the non-const overload; without it this function would call itself forever.
    // That overload only takes an address, and const comes back with the return type.
    return asset_tag_list(const_cast<AssetTags&>(tags), key);
}

} // namespace vantrel::records
