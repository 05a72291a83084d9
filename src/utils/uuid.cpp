/*
 * Draws bytes from the kernel and shapes sixteen of them into UUID text; the hyphenated form is
 * cut from the plain one.
 */
#include "utils/uuid.h"

#include <cerrno>
#include <sys/random.h>

#include "utils/app_error.h"
#include "utils/text.h"

namespace vantrel {

bool random_bytes(unsigned char* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::string new_uuid_v4_simple() {
    unsigned char b[16];
    if (!random_bytes(b, sizeof b)) throw AppError::message("no random bytes for a UUID");
    // Byte 6 keeps its low four bits under version 4, byte 8 its low six under the variant bits
    // 10: 0xFF becomes 0x4F and 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    return lower_hex(b, sizeof b);
}

std::string new_uuid_v4() {
    std::string s = new_uuid_v4_simple();
    return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' + s.substr(20);
}

} // namespace vantrel
