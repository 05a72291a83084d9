/*
 * Maps the Asset struct to its named record fields and sorts frame sizes into orientation names.
 */
#include "records/asset.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(Asset, "Asset") {
    // Each entry ties a member to its key, so a new member of Asset needs a line here as well.
    // Only thumbnail_path is marked optional, matching its std::optional type.
    return {
        field<&Asset::id>("id"),
        field<&Asset::name>("name"),
        field<&Asset::file_path>("file_path"),
        field<&Asset::file_hash>("file_hash"),
        field<&Asset::duration_ms>("duration_ms"),
        field<&Asset::width>("width"),
        field<&Asset::height>("height"),
        field<&Asset::fps>("fps"),
        field<&Asset::video_codec>("video_codec"),
        field<&Asset::audio_codec>("audio_codec"),
        field<&Asset::has_audio>("has_audio"),
        field<&Asset::thumbnail_path, Presence::optional>("thumbnail_path"),
        field<&Asset::file_size>("file_size"),
        field<&Asset::orientation>("orientation"),
        field<&Asset::enabled>("enabled"),
        field<&Asset::favorite>("favorite"),
        field<&Asset::usage_count>("usage_count"),
        field<&Asset::tags>("tags"),
        field<&Asset::created_at>("created_at"),
        field<&Asset::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(Asset, asset)
VANTREL_RECORD_LIST_IO_DEFINE(Asset, asset)

std::string_view orientation_for_size(int64_t width, int64_t height) {
    // Checked first, so that 0 × 0 is unknown and not square.
    if (width <= 0 || height <= 0) return kOrientationUnknown;
    if (width == height) return kOrientationSquare;
    // There is no tolerance: 1081 × 1080 is already landscape, and only exactly equal sides are
    // square.
    return width > height ? kOrientationLandscape : kOrientationPortrait;
}

} // namespace vantrel::records
