#pragma once
#include "app/dispatch.h"

namespace vantrel {

void register_split_extract_commands(CommandTable& t);

} // namespace vantrel
