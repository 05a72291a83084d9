#pragma once
#include "app/dispatch.h"

namespace vantrel {

// probe_fixed_audio, probe_fixed_audio_inputs, render_fixed_audio_plan, cancel_fixed_audio_job.
void register_fixed_audio_mix_commands(CommandTable& table);

} // namespace vantrel
