#pragma once
#include <cstddef>
#include <string>

namespace vantrel {

// Fills `out` from the kernel's random source (no library to set up first);
// false when it gives none.
bool random_bytes(unsigned char* out, size_t n);

// A random UUID version 4 in lower-case hyphenated text
// ("3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b"). Throws AppError when the system
// gives no random bytes.
std::string new_uuid_v4();
// The same without hyphens: 32 lower-case hexadecimal digits.
std::string new_uuid_v4_simple();

} // namespace vantrel
