#pragma once
#include "app/dispatch.h"

namespace vantrel {

// analyze_music_beats.
void register_beat_mix_commands(CommandTable& table);

} // namespace vantrel
