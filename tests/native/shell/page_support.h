#pragma once
// Page files for tests: Brotli-packed the way the build's table stores them.
#include <brotli/encode.h>

#include <string>

namespace vantrel::test {

inline std::string brotli_pack(const std::string& raw) {
    size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string out(n, '\0');
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &n,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(n);
    return out;
}

} // namespace vantrel::test
