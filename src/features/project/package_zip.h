#pragma once
// Zip archives of project packages (libzip underneath).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace vantrel::package {

// Every entry: Deflate level 6, one fixed DOS time, a regular file 0644, no
// folder entries, no large-file extension.
class ZipWriter {
public:
    // Starts an empty archive at path (written out by finish); every entry
    // carries set_up_time as UTC date and time fields. Throws AppError (zip).
    ZipWriter(const std::filesystem::path& path, std::chrono::system_clock::time_point set_up_time);
    ZipWriter(const ZipWriter&) = delete;
    ~ZipWriter();

    // Throws AppError (zip) when the name exists already.
    void add_bytes(const std::string& name, std::string data);
    // The file is read when the archive is finished. Throws AppError (io)
    // when it can't be opened or is too large, (zip) for the entry.
    void add_file(const std::string& name, const std::filesystem::path& source);
    // Writes the archive. Throws AppError (zip).
    void finish();

private:
    int64_t start_entry(const std::string& name, ::zip_source* src);
    ::zip* za_ = nullptr;
    std::list<std::string> buffers_; // kept alive until finish
    uint16_t dos_time_ = 0;
    uint16_t dos_date_ = 0;
};

inline constexpr uint64_t kMaxEntrySize = 4294967295ull;

struct ZipEntryInfo {
    std::string name;
    bool is_folder = false;  // name ends with "/" or "\"
    bool is_special = false; // a symbolic link or other non-regular file
};

class ZipReader {
public:
    // Reads the archive from fd, which it owns from here on (closed on failure
    // too). Throws AppError (message) with the reader's text when it is no
    // readable archive.
    explicit ZipReader(int fd);
    ZipReader(const ZipReader&) = delete;
    ~ZipReader();

    uint64_t size() const;
    ZipEntryInfo entry(uint64_t index) const;
    // Opens and closes the entry (an encrypted one or an unknown method
    // fails). Throws AppError (message) with the reader's text.
    void check_opens(uint64_t index) const;
    // Writes the entry's content (checked against its CRC-32) to a new or
    // replaced regular file at target. Throws AppError (message) when the
    // entry can't be opened, (io) when writing or reading fails.
    void extract(uint64_t index, const std::filesystem::path& target) const;

private:
    ::zip* za_ = nullptr;
};

// The parts of an entry name read as a Windows path ("/" and "\" both
// separate), "." dropped and ".." taken back lexically; nullopt when the name
// is unsafe: a NUL, a drive prefix, a root, or a ".." above the start.
std::optional<std::vector<std::string>> safe_entry_parts(std::string_view name);

} // namespace vantrel::package
