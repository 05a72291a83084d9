/*
 * Declares the plain value that describes a video material, the orientation names with the
 * function that picks one from a width and height, and the record read and write declarations for
 * single assets and lists.
 */
#pragma once
// One video material of the library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/asset_tags.h"
#include "records/record_io.h"

namespace vantrel::records {

struct Asset {
    std::string id;
    std::string name;
    std::string file_path;
    std::string file_hash; // SHA-256, lower-case hex
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0;
    std::string video_codec;
    std::string audio_codec;
    bool has_audio = false;
    std::optional<std::string> thumbnail_path;
    int64_t file_size = 0;
    // A plain string, so nothing here ties it to width and height; code that changes the size must
    // set it again.
    std::string orientation;
    bool enabled = true;
    bool favorite = false;
    int64_t usage_count = 0;
    AssetTags tags;
    std::string created_at;
    std::string updated_at;

    // Compares every member, timestamps and usage count included, so two assets with the same file
    // can still differ.
    bool operator==(const Asset&) const = default;
};

inline constexpr std::string_view kOrientationLandscape = "landscape";
inline constexpr std::string_view kOrientationPortrait = "portrait";
inline constexpr std::string_view kOrientationSquare = "square";
inline constexpr std::string_view kOrientationUnknown = "unknown";
// "unknown" when a side is 0 or less, else square / landscape / portrait.
std::string_view orientation_for_size(int64_t width, int64_t height);

VANTREL_RECORD_IO_DECLARE(Asset, asset)
VANTREL_RECORD_LIST_IO_DECLARE(Asset, asset)

} // namespace vantrel::records
