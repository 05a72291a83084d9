#include "utils/uuid.h"

#include <openssl/rand.h>

#include "utils/app_error.h"

namespace vantrel {

std::string new_uuid_v4_simple() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw AppError::message("no random bytes for a UUID");
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static const char* digits = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    return out;
}

std::string new_uuid_v4() {
    std::string s = new_uuid_v4_simple();
    return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' + s.substr(20);
}

} // namespace vantrel
