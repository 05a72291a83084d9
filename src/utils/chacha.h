#pragma once
// The ChaCha key stream as a seedable random source: a 256-bit key, a 64-bit
// block counter from 0 and a 64-bit nonce, the number of rounds a parameter
// (20 is the cipher, 12 the quicker generator). Output words are the key
// stream's little-endian 32-bit words in order.
#include <array>
#include <cstdint>

namespace vantrel {

class ChaChaStream {
public:
    ChaChaStream(const std::array<uint8_t, 32>& key, int rounds, uint64_t nonce = 0);
    uint32_t next_u32();
    // A uniform integer in [0, range) for 0 < range; rejection keeps it unbiased.
    uint32_t below(uint32_t range);
    // The 64 bytes of one block of the key stream.
    std::array<uint8_t, 64> block(uint64_t counter) const;

private:
    void refill();
    std::array<uint32_t, 16> input_{};
    std::array<uint32_t, 16> words_{};
    int rounds_;
    uint64_t counter_ = 0;
    int used_ = 16;
};

} // namespace vantrel
