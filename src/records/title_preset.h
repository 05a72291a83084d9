/*
 * Holds a title preset as a plain value and declares its record IO, single and list.
 */
#pragma once
// One title template of a project.
#include <cstdint>
#include <string>

#include "records/record_io.h"

namespace vantrel::records {

struct TitlePreset {
    std::string id;
    std::string project_id;
    std::string title;
    bool enabled = true;
    int64_t used_count = 0;
    std::string created_at;
    std::string updated_at;

    // Compares member by member, so presets that differ just in used_count are unequal.
    bool operator==(const TitlePreset&) const = default;
};

VANTREL_RECORD_IO_DECLARE(TitlePreset, title_preset)
VANTREL_RECORD_LIST_IO_DECLARE(TitlePreset, title_preset)

} // namespace vantrel::records
