#pragma once
#include <string>

namespace vantrel {

// A random UUID version 4 in lower-case hyphenated text
// ("3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b"). Throws AppError when the system
// gives no random bytes.
std::string new_uuid_v4();
// The same without hyphens: 32 lower-case hexadecimal digits.
std::string new_uuid_v4_simple();

} // namespace vantrel
