#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// SHA-256 of a file read in 128 KiB blocks, as 64 lowercase hex digits.
// Throws AppError (io) when the file can't be read.
std::string sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view data);

} // namespace vantrel
