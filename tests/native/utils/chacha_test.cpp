/*
 * Checks the ChaCha stream against OpenSSL for 20 rounds and against a fixed prefix for 12, then
 * checks the range and spread of the numbers drawn from it. The keys are fixed, so each run sees
 * the same stream.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "utils/chacha.h"

using namespace vantrel;

namespace {

// Two lowercase digits per byte, high half first, so a mismatch prints readably.
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

} // namespace

TEST(ChaCha, TwentyRoundsMatchTheCipherAndTwelveTheKnownStream) {
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
    // OpenSSL's ChaCha20 with a zero IV: counter 0, zero nonce.
    uint8_t zeros[128] = {}, stream[128] = {};
    uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
    // The cipher XORs its stream into the input, so encrypting zeros yields the stream itself.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, stream, &len, zeros, sizeof zeros), 1);
    EVP_CIPHER_CTX_free(ctx);
    ChaChaStream c20(key, 20);
    std::string ours = hex(c20.block(0).data(), 64) + hex(c20.block(1).data(), 64);
    EXPECT_EQ(ours, hex(stream, 128));
    // The words come out in stream order, across the block boundary too.
    ChaChaStream words(key, 20);
    // 32 words of 4 bytes, lowest byte first, cover both 64-byte blocks; word 16 starts the second
    // at byte 64.
    for (int i = 0; i < 32; ++i) {
        uint32_t w = words.next_u32();
        EXPECT_EQ(w, uint32_t(stream[4 * i]) | uint32_t(stream[4 * i + 1]) << 8 | uint32_t(stream[4 * i + 2]) << 16 |
                         uint32_t(stream[4 * i + 3]) << 24)
            << i;
    }

    ChaChaStream c12(std::array<uint8_t, 32>{}, 12);
    EXPECT_EQ(hex(c12.block(0).data(), 8), "9bf49a6a0755f953");
}

TEST(ChaCha, BelowStaysInRangeAndCoversIt) {
    ChaChaStream c(std::array<uint8_t, 32>{}, 12);
    int seen[3] = {};
    for (int i = 0; i < 3000; ++i) {
        uint32_t v = c.below(3);
        ASSERT_LT(v, 3u);
        ++seen[v];
    }
    // An even spread gives about 1000 of each value, so 850 allows for chance but catches a clear
    // bias.
    for (int n : seen) EXPECT_GT(n, 850);
    EXPECT_EQ(c.below(1), 0u);
}
