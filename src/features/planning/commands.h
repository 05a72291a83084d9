#pragma once
#include "app/dispatch.h"

namespace vantrel {

// calculate_combination_total, generate_combinations.
void register_planning_commands(CommandTable& table);

} // namespace vantrel
