/*
 * Pairs each TitlePreset member with the text key used for it in records, then has the IO macros
 * define the functions for one preset and for a list.
 */
#include "records/title_preset.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(TitlePreset, "TitlePreset") {
    return {
        field<&TitlePreset::id>("id"),
        field<&TitlePreset::project_id>("project_id"),
        field<&TitlePreset::title>("title"),
        field<&TitlePreset::enabled>("enabled"),
        field<&TitlePreset::used_count>("used_count"),
        field<&TitlePreset::created_at>("created_at"),
        field<&TitlePreset::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(TitlePreset, title_preset)
VANTREL_RECORD_LIST_IO_DEFINE(TitlePreset, title_preset)

} // namespace vantrel::records
