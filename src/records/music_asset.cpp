/*
 * Defines the JSON field table of a music library entry and, from it, the single-record and list
 * functions that read and write it.
 */
#include "records/music_asset.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(MusicAsset, "MusicAsset") {
    // Required throughout, so an entry without enabled fails to read instead of taking the
    // struct's initial true.
    return {
        field<&MusicAsset::id>("id"),
        field<&MusicAsset::name>("name"),
        field<&MusicAsset::file_path>("file_path"),
        field<&MusicAsset::file_hash>("file_hash"),
        field<&MusicAsset::duration_ms>("duration_ms"),
        field<&MusicAsset::enabled>("enabled"),
        field<&MusicAsset::favorite>("favorite"),
        field<&MusicAsset::usage_count>("usage_count"),
        field<&MusicAsset::created_at>("created_at"),
        field<&MusicAsset::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(MusicAsset, music_asset)
VANTREL_RECORD_LIST_IO_DEFINE(MusicAsset, music_asset)

} // namespace vantrel::records
