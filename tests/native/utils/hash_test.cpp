/*
 * Checks the file digest in two independent ways, against the system's sha256sum program and
 * against the in-memory sha256_hex, for sizes around the 131072-byte block, and then the error
 * text for paths that cannot be read as files.
 */
#include "utils/hash.h"

#include <gtest/gtest.h>

#include <random>

#include "sidecar/side_program_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string sha256sum_of(const fs::path& p) {
    sidecar::ProcessResult r = sidecar::run_capture(test::system_program("sha256sum"), {p.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    // The output starts with the digest, 32 bytes as 64 hex digits; the file name after it is cut
    // off.
    return r.stdout_text.substr(0, 64);
}

TEST(Sha256File, MatchesSha256sumAroundTheBlockSize) {
    test::TempDir d;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Empty, one block exactly (the second read gives nothing), one byte over, several blocks.
    for (size_t size : {size_t(0), size_t(1), size_t(131071), size_t(131072), size_t(131073), size_t(1048576 + 5)}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = char(rng());
        fs::path p = d / ("f" + std::to_string(size));
        test::write_text(p, bytes);
        std::string digest = sha256_file(p);
        EXPECT_EQ(digest, sha256sum_of(p)) << size;
        EXPECT_EQ(digest, sha256_hex(bytes)) << size;
    }
    EXPECT_EQ(sha256_file(d / "f0"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, FolderOrMissingPathIsAnIoError) {
    test::TempDir d;
    EXPECT_EQ(test::error_of([&] { sha256_file(d.path()); }), "io error: Is a directory (os error 21)");
    EXPECT_EQ(test::error_of([&] { sha256_file(d / "missing"); }), "io error: No such file or directory (os error 2)");
}

} // namespace
} // namespace vantrel
