/*
 * Generates the ChaCha key stream, either word by word through an internal counter or as a single
 * block at a chosen counter. Equal key, nonce and rounds give the same sequence. block() leaves
 * the sequential position untouched.
 */
#include "utils/chacha.h"

namespace vantrel {

namespace {

// n must lie in 1..31, since a shift by 32 is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

uint32_t load_le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::array<uint32_t, 16> block_words(std::array<uint32_t, 16> in, int rounds, uint64_t counter) {
    in[12] = uint32_t(counter);
    in[13] = uint32_t(counter >> 32);
    std::array<uint32_t, 16> x = in;
    // Each pass does two rounds, one over columns and one over diagonals, so an odd count is
    // rounded up to the next even one.
    for (int i = 0; i < rounds; i += 2) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    // Adding the input back keeps the otherwise reversible rounds from being run backwards.
    for (int i = 0; i < 16; ++i) x[i] += in[i];
    return x;
}

} // namespace

ChaChaStream::ChaChaStream(const std::array<uint8_t, 32>& key, int rounds, uint64_t nonce) : rounds_(rounds) {
    input_[0] = 0x61707865;
    input_[1] = 0x3320646e;
    input_[2] = 0x79622d32;
    input_[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) input_[4 + i] = load_le(key.data() + 4 * i);
    // Words 12 and 13 stay free here because block_words fills them with the counter for each
    // block.
    input_[14] = uint32_t(nonce);
    input_[15] = uint32_t(nonce >> 32);
}

void ChaChaStream::refill() {
    words_ = block_words(input_, rounds_, counter_++);
    used_ = 0;
}

uint32_t ChaChaStream::next_u32() {
    // used_ starts at 16, so the first call already makes block 0.
    if (used_ == 16) refill();
    return words_[used_++];
}

// The range must not be 0, for which __builtin_clz is undefined. For 6, the zone is 6 * 2^29 - 1,
// so each result 0..5 is reached by exactly 2^29 accepted draws. A rejected draw uses up another
// word, so the number of words taken per call varies.
uint32_t ChaChaStream::below(uint32_t range) {
    // Widening multiply; a low half above the zone would favour some results.
    const uint32_t zone = (range << __builtin_clz(range)) - 1;
    for (;;) {
        uint64_t m = uint64_t(next_u32()) * range;
        if (uint32_t(m) <= zone) return uint32_t(m >> 32);
    }
}

std::array<uint8_t, 64> ChaChaStream::block(uint64_t counter) const {
    std::array<uint32_t, 16> w = block_words(input_, rounds_, counter);
    std::array<uint8_t, 64> out{};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(w[i] >> (8 * k));
    return out;
}

} // namespace vantrel
