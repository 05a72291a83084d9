/*
 * Decodes padded Base64 strictly, four characters at a time into up to three bytes; empty input
 * gives an empty string, not a failure.
 */
#include "utils/base64.h"

#include <cstdint>

namespace vantrel {

std::optional<std::string> decode_base64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int pad = 0;
        // Padding is recognised only at the end of the last group; an '=' elsewhere reaches
        // value(), gets -1 and fails the whole text.
        if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded places count as zero bits. "TWE=" has values 19, 22, 4 and yields "Ma";
            // "TWF=" ends in 5, whose lowest bit falls into the unused byte, so it is refused.
            int v = k >= 4 - pad ? 0 : value(in[i + k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | uint32_t(v);
        }
        // The bits a padded group leaves over must be zero.
        if ((pad == 1 && (bits & 0xff)) || (pad == 2 && (bits & 0xffff))) return std::nullopt;
        out += char((bits >> 16) & 0xff);
        if (pad < 2) out += char((bits >> 8) & 0xff);
        if (pad < 1) out += char(bits & 0xff);
    }
    return out;
}

} // namespace vantrel
