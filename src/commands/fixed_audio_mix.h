#pragma once
#include "app/dispatch.h"

namespace vantrel {

// probe_fixed_audio, probe_fixed_audio_inputs, cancel_fixed_audio_job.
void register_fixed_audio_mix_commands(CommandTable& table);

} // namespace vantrel
