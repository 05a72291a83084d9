#pragma once
// Key-frame fingerprints of finished videos: up to five 8x8 gray frames, each
// an average hash, stored under the render job and compared with the earlier
// outputs of the project to flag near-duplicates.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace vantrel::queue {

struct FrameHash {
    int64_t frame_ms = 0; // place in the list times 1000
    std::string hash;     // 16 lower-case hexadecimal digits
    bool operator==(const FrameHash&) const = default;
};

// At most five whole 64-byte frames from the start; a last short piece is dropped.
std::vector<FrameHash> average_hash_frames(std::string_view bytes);

// Differing bits of two 64-bit hexadecimal texts (an optional "+", then
// digits); nullopt when either is not one.
std::optional<int> hash_distance(std::string_view a, std::string_view b);

// The ffmpeg arguments of the two frame passes.
std::vector<std::string> keyframe_pass_args(const std::filesystem::path& video);
std::vector<std::string> per_second_pass_args(const std::filesystem::path& video);

// Pairs closer than this count towards a match.
inline constexpr int kMatchDistanceLimit = 9;
// A match: at least two pairs, or a distance sum below five.
inline bool is_duplicate_candidate(int64_t distance_sum, int64_t pairs) { return pairs >= 2 || distance_sum < 5; }

// Fingerprints the video and stores its near-duplicate candidates, all in one
// transaction. Throws AppError.
void record_output_fingerprints(const db::DatabaseHandle& handle, const std::string& project_id,
                                const std::string& job_id, const std::string& export_record_id,
                                const std::string& output_path, const std::filesystem::path& base_dir);

} // namespace vantrel::queue
