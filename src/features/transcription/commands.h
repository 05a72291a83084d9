#pragma once
#include "app/dispatch.h"

namespace vantrel {

void register_link_extract_commands(CommandTable& t);

} // namespace vantrel
