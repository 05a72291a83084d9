#pragma once
// A project's settings for generating plans and rendering videos.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace vantrel::records {

struct GlobalSettings {
    std::string project_id;
    std::string global_title;
    std::optional<std::string> music_asset_id;
    std::optional<std::string> watermark_path;
    std::string aspect_ratio;
    int64_t width = 0;
    int64_t height = 0;
    int64_t fps = 0;
    std::string quality;
    int64_t generate_count = 0;
    // The five defaulted fields: these initializers are their read defaults.
    bool smart_dedup_enabled = true;
    int64_t diversity_strength = 80;
    std::string diversity_preset = "low_repeat";
    std::string generation_seed;
    bool allow_duplicate_combinations = false;
    std::string output_dir;
    std::string filename_template;
    int64_t concurrency = 0;
    bool hardware_accel = false;
    bool keep_original_audio = false;
    double original_volume = 0;
    double music_volume = 0;
    int64_t version = 0;

    bool operator==(const GlobalSettings&) const = default;
};

inline constexpr std::array<std::string_view, 5> kAspectRatios = {"original", "9:16", "16:9", "4:3", "1:1"};
inline constexpr std::string_view kAspectOriginal = "original";
inline constexpr std::array<std::string_view, 3> kQualities = {"draft", "standard", "high"};
inline constexpr std::array<std::string_view, 4> kDiversityPresets = {"fast", "balanced", "low_repeat",
                                                                      "extreme_low_repeat"};
inline constexpr std::array<int64_t, 4> kFpsChoices = {25, 30, 50, 60};
inline constexpr std::string_view kDefaultFilenameTemplate = "{project}_{date}_{index}";

// The settings of a new project (the store's default project and the page's
// sample project have the same).
GlobalSettings default_global_settings(std::string project_id);

VANTREL_RECORD_IO_DECLARE(GlobalSettings, global_settings)
// Members in key order: allow_duplicate_combinations first, width last.
nlohmann::json global_settings_to_value(const GlobalSettings& settings);

} // namespace vantrel::records
