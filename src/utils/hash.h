#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// SHA-256 of a file read in 128 KiB blocks, as 64 lowercase hex digits.
// Throws AppError (io) when the file can't be read.
std::string sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view data);
std::array<uint8_t, 32> sha256_bytes(std::string_view data);
// MD5 as 32 lowercase hex digits: names of cache files, never a check of trust.
std::string md5_hex(std::string_view data);

} // namespace vantrel
