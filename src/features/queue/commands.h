#pragma once
#include "app/dispatch.h"

namespace vantrel {

// Confirming plans into the render queue, running and stopping it, and its lists.
void register_queue_commands(CommandTable& table);

} // namespace vantrel
