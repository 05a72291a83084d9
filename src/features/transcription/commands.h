/*
 * Declares the call that adds the transcription commands to the dispatcher.
 */
#pragma once
#include "app/dispatch.h"

namespace vantrel {

void register_transcription_commands(CommandTable& table);

} // namespace vantrel
