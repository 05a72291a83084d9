#pragma once
// One piece of background music in the application-wide music library.
#include <cstdint>
#include <string>

#include "records/record_io.h"

namespace vantrel::records {

struct MusicAsset {
    std::string id;
    std::string name;
    std::string file_path;
    std::string file_hash; // SHA-256, lower-case hex
    int64_t duration_ms = 0;
    bool enabled = true;
    bool favorite = false;
    int64_t usage_count = 0;
    std::string created_at;
    std::string updated_at;

    bool operator==(const MusicAsset&) const = default;
};

VANTREL_RECORD_IO_DECLARE(MusicAsset, music_asset)
VANTREL_RECORD_LIST_IO_DECLARE(MusicAsset, music_asset)

} // namespace vantrel::records
