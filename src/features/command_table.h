#pragma once
// The table that gathers every feature's commands.
#include "app/dispatch.h"

namespace vantrel {

// Every command of the application.
const CommandTable& command_table();

} // namespace vantrel
