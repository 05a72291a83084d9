/*
 * Declares the function that adds the split commands to the dispatcher's table.
 */
#pragma once
#include "app/dispatch.h"

namespace vantrel {

void register_split_commands(CommandTable& table);

} // namespace vantrel
