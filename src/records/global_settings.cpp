/*
 * Maps a project's generation and render settings to JSON and builds the settings of a new
 * project. The defaults come from two places: initializers in the struct cover the five defaulted
 * fields, and default_global_settings sets the others that need a value.
 */
#include "records/global_settings.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(GlobalSettings, "GlobalSettings") {
    using G = GlobalSettings;
    using P = Presence;
    // For the P::defaulted fields a missing key leaves the struct's initializer: text without
    // diversity_strength reads as 80. Changing such an initializer therefore also changes how
    // older texts read.
    return {
        field<&G::project_id>("project_id"),
        field<&G::global_title>("global_title"),
        field<&G::music_asset_id, P::optional>("music_asset_id"),
        field<&G::watermark_path, P::optional>("watermark_path"),
        field<&G::aspect_ratio>("aspect_ratio"),
        field<&G::width>("width"),
        field<&G::height>("height"),
        field<&G::fps>("fps"),
        field<&G::quality>("quality"),
        field<&G::generate_count>("generate_count"),
        field<&G::smart_dedup_enabled, P::defaulted>("smart_dedup_enabled"),
        field<&G::diversity_strength, P::defaulted>("diversity_strength"),
        field<&G::diversity_preset, P::defaulted>("diversity_preset"),
        field<&G::generation_seed, P::defaulted>("generation_seed"),
        field<&G::allow_duplicate_combinations, P::defaulted>("allow_duplicate_combinations"),
        field<&G::output_dir>("output_dir"),
        field<&G::filename_template>("filename_template"),
        field<&G::concurrency>("concurrency"),
        field<&G::hardware_accel>("hardware_accel"),
        field<&G::keep_original_audio>("keep_original_audio"),
        field<&G::original_volume>("original_volume"),
        field<&G::music_volume>("music_volume"),
        field<&G::version>("version"),
    };
}

VANTREL_RECORD_IO_DEFINE(GlobalSettings, global_settings)

nlohmann::json global_settings_to_value(const GlobalSettings& settings) { return record_to_value(settings); }

// Takes the id by value and moves it in, so a caller passing a temporary pays for no copy. Title
// and output directory stay empty, and music and watermark stay unset.
GlobalSettings default_global_settings(std::string project_id) {
    GlobalSettings g; // the defaulted fields already hold a new project's values
    g.project_id = std::move(project_id);
    g.aspect_ratio = kAspectOriginal;
    // These assignments are needed because the struct starts its sizes, fps, counts and volumes at
    // 0. The frame is portrait, 1080 wide and 1920 high, even though the aspect ratio is
    // "original".
    g.width = 1080;
    g.height = 1920;
    g.fps = 30;
    g.quality = "standard";
    g.generate_count = 100;
    g.filename_template = kDefaultFilenameTemplate;
    g.concurrency = 1;
    g.hardware_accel = false;
    g.keep_original_audio = true;
    g.original_volume = 1.0;
    g.music_volume = 0.35;
    g.version = 1;
    return g;
}

} // namespace vantrel::records
