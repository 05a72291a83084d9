#pragma once
#include "app/dispatch.h"

namespace vantrel {

// probe_fixed_audio, probe_fixed_audio_inputs, render_fixed_audio_plan, cancel_fixed_audio_job,
// analyze_music_beats.
void register_fixed_audio_commands(CommandTable& table);

} // namespace vantrel
