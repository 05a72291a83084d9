/*
 * Wraps libzip for writing and reading project packages. A writer is opened on a path, takes
 * entries from memory or from files, and puts the archive on disk in finish; if it is destroyed
 * before that succeeds, the pending archive is discarded. A reader takes over a descriptor,
 * describes entries by index and copies their content out. Entry names are returned raw, so a
 * caller passes them through safe_entry_parts before building a path from them.
 */
#include "features/project/package_zip.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"

namespace vantrel::package {

namespace {

std::string archive_error(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// For failures that leave only a code and no archive to ask. The text is copied into msg before
// zip_error_fini, which may free the string that e holds.
std::string code_error(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return msg;
}

} // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path, std::chrono::system_clock::time_point set_up_time) {
    int err = 0;
    za_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za_) throw AppError::zip(code_error(err));
    std::time_t t = std::chrono::system_clock::to_time_t(set_up_time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    // The DOS date keeps the year as seven bits counted from 1980, so 1980 to 2107 is all it can
    // hold.
    if (year < 1980) year = 1980;
    if (year > 2107) year = 2107;
    // Seconds are stored halved to fit five bits: 13:45:31 becomes 13<<11 | 45<<5 | 15 = 28079,
    // which reads back as 13:45:30.
    dos_time_ = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date_ = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

ZipWriter::~ZipWriter() {
    if (za_) zip_discard(za_);
}

int64_t ZipWriter::start_entry(const std::string& name, zip_source_t* src) {
    // A successful add hands src to the archive. On failure it still belongs to this method and
    // must be freed here; after success, as in the throw further down, freeing it would be a
    // double free.
    zip_int64_t idx = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        throw AppError::zip(archive_error(za_));
    }
    auto u = zip_uint64_t(idx);
    if (zip_set_file_compression(za_, u, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za_, u, dos_time_, dos_date_, 0) != 0 ||
        zip_file_set_external_attributes(za_, u, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | 0644) << 16) != 0)
        throw AppError::zip(archive_error(za_));
    return idx;
}

void ZipWriter::add_bytes(const std::string& name, std::string data) {
    if (data.size() > kMaxEntrySize) throw AppError::io("Large file option has not been set");
    // The source made below points into this string without copying it, and libzip reads it as
    // late as finish. A list keeps its elements in place as it grows; a vector could move them and
    // leave earlier sources dangling.
    const std::string& kept = buffers_.emplace_back(std::move(data));
    zip_source_t* src = zip_source_buffer(za_, kept.data(), kept.size(), 0);
    if (!src) throw AppError::zip(archive_error(za_));
    start_entry(name, src);
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source) {
    // Opened just to report an unreadable file now, under its own errno, instead of during finish.
    // The descriptor is closed again, and libzip later reopens the file by path.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw io_error_from_errno(errno);
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw io_error_from_errno(err);
    if (uint64_t(st.st_size) > kMaxEntrySize) throw AppError::io("Large file option has not been set");
    // Read through libzip's own small buffer when the archive is written.
    zip_source_t* src = zip_source_file(za_, source.c_str(), 0, -1);
    if (!src) throw AppError::zip(archive_error(za_));
    start_entry(name, src);
}

void ZipWriter::finish() {
    if (zip_close(za_) != 0) {
        std::string msg = archive_error(za_);
        throw AppError::zip(msg);
    }
    // Cleared only after success: if zip_close fails, za_ stays set and the destructor discards
    // the archive. The buffers may go now because their content has been written.
    za_ = nullptr;
    buffers_.clear();
}

// ---------------------------------------------------------------------------

ZipReader::ZipReader(int fd) {
    int err = 0;
    za_ = zip_fdopen(fd, ZIP_RDONLY, &err);
    // A failed zip_fdopen leaves the descriptor with the caller, so it is closed here; after
    // success libzip closes it.
    if (!za_) {
        ::close(fd);
        throw AppError::message(code_error(err));
    }
}

ZipReader::~ZipReader() {
    if (za_) zip_discard(za_);
}

uint64_t ZipReader::size() const { return uint64_t(zip_get_num_entries(za_, 0)); }

ZipEntryInfo ZipReader::entry(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        throw AppError::message(archive_error(za_));
    ZipEntryInfo info;
    info.name = st.name;
    info.is_folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za_, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        // Unix mode bits sit in the upper half: 0xA1FF0000 gives type 0xA000, a symbolic link,
        // hence special. Type 0 means none was recorded and counts as ordinary.
        mode_t type = mode_t(attr >> 16) & S_IFMT;
        info.is_special = type != 0 && type != S_IFREG && type != S_IFDIR;
    }
    return info;
}

void ZipReader::check_opens(uint64_t index) const {
    zip_file_t* zf = zip_fopen_index(za_, index, 0);
    if (!zf) throw AppError::message(archive_error(za_));
    zip_fclose(zf);
}

void ZipReader::extract(uint64_t index, const std::filesystem::path& target) const {
    zip_file_t* zf = zip_fopen_index(za_, index, 0);
    if (!zf) throw AppError::message(archive_error(za_));
    // Never follow a link already at the target: only regular files come out.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        int err = errno;
        zip_fclose(zf);
        throw io_error_from_errno(err);
    }
    char buf[8192];
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) {
            std::string msg = zip_error_strerror(zip_file_get_error(zf));
            zip_fclose(zf);
            ::close(fd);
            throw AppError::io(msg);
        }
        if (n == 0) break;
        // A write may take fewer bytes than offered, so the rest of the buffer is offered again
        // from off.
        for (zip_int64_t off = 0; off < n;) {
            ssize_t w = ::write(fd, buf + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                zip_fclose(zf);
                ::close(fd);
                throw io_error_from_errno(err);
            }
            off += w;
        }
    }
    // The CRC-32 is compared when the entry is closed too.
    int crc = zip_fclose(zf);
    // The descriptor is closed before the checksum result is judged, so neither error leaks it. A
    // file that fails here stays on disk; extract_project_package removes the whole folder.
    if (::close(fd) != 0) throw io_error_from_errno(errno);
    if (crc != 0) throw AppError::io(code_error(crc));
}

// ---------------------------------------------------------------------------

std::optional<std::vector<std::string>> safe_entry_parts(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    if (!name.empty() && is_sep(name[0])) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes name.size() so the last part is handled too; a trailing separator yields
    // an empty part, which is dropped. "a\..\b/c" gives b, c, while "a/../../b" is refused at its
    // second "..", when no part is left to take back.
    while (i <= name.size()) {
        size_t j = i;
        while (j < name.size() && !is_sep(name[j])) ++j;
        std::string_view part = name.substr(i, j - i);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    return parts;
}

} // namespace vantrel::package
