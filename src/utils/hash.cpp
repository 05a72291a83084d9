/*
 * Computes SHA-256 and MD5 through OpenSSL's EVP calls, in the order init, update, final, on a
 * context that MdCtx frees when it leaves scope. Data in memory goes through digest in one piece,
 * and its raw bytes become hex text or a fixed array. A file is fed in block by block, so memory
 * use does not grow with its size.
 */
#include "utils/hash.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/text.h"

namespace vantrel {

namespace {
struct MdCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

// out must have room for the digest; the count written is returned, 32 for SHA-256 and 16 for MD5.
unsigned digest(const EVP_MD* md, std::string_view data, unsigned char* out) {
    MdCtx c;
    unsigned n = 0;
    EVP_DigestInit_ex(c.ctx, md, nullptr);
    EVP_DigestUpdate(c.ctx, data.data(), data.size());
    EVP_DigestFinal_ex(c.ctx, out, &n);
    return n;
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = digest(md, data, out);
    return lower_hex(out, n);
}
} // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }

std::array<uint8_t, 32> sha256_bytes(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    digest(EVP_sha256(), data, out);
    std::array<uint8_t, 32> d{};
    std::copy(out, out + 32, d.begin());
    return d;
}

std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

std::string sha256_file(const std::filesystem::path& path) {
    MdCtx c;
    EVP_DigestInit_ex(c.ctx, EVP_sha256(), nullptr);
    read_file_blocks(path, 128 * 1024, [&](const char* d, size_t n) { EVP_DigestUpdate(c.ctx, d, n); });
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(c.ctx, out, &len);
    return lower_hex(out, len);
}

} // namespace vantrel
