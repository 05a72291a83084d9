#include "utils/temp_outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"

namespace fs = std::filesystem;

namespace vantrel {

namespace {

constexpr size_t kMaxExtension = 16;
// A line longer than any path written escaped is not one of ours.
constexpr size_t kMaxJournalLine = 2 * PATH_MAX;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool hex32(std::string_view s) { return s.size() == 32 && std::all_of(s.begin(), s.end(), lower_hex); }

bool uuid36(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i == 8 || i == 13 || i == 18 || i == 23 ? s[i] != '-' : !lower_hex(s[i])) return false;
    return true;
}

// ---- the live list the exit signals empty ----

// 0 free, 1 being filled, 2 live, 3 taken by the exit handler (never given
// back: the process is ending). Lock-free, so a handler may run it.
enum : int { kFree = 0, kFilling = 1, kLive = 2, kTaken = 3 };
constexpr size_t kLiveSlots = 128;
// A made folder goes only when empty, so after every other kind.
enum class LiveKind : char { File, Folder, MadeFolder };
struct LiveSlot {
    std::atomic<int> state;
    LiveKind kind;
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
LiveSlot g_live[kLiveSlots];

// -1 when no slot is free or the path is too long: the journal still names it.
int claim_live(const fs::path& path, LiveKind kind) noexcept {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < kLiveSlots; ++i) {
        int expected = kFree;
        if (!g_live[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_live[i].path, text.c_str(), text.size() + 1);
        g_live[i].kind = kind;
        g_live[i].state.store(kLive);
        return int(i);
    }
    return -1;
}

void release_live(int slot) noexcept {
    if (slot < 0) return;
    int expected = kLive;
    g_live[size_t(slot)].state.compare_exchange_strong(expected, kFree);
}

// A work folder's files, one level deep, then the folder (name in the folder
// dir, never through a link); system calls only. 0 once it is gone, or errno.
int remove_folder_at(int dir, const char* name) noexcept {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(struct dirent64) char buf[2048];
        // Names removed while reading may hide others: read again until a
        // pass removes nothing.
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(fd, 0, SEEK_SET);
            ssize_t n;
            while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
                    at += d->d_reclen;
                    const char* name = d->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    if (::unlinkat(fd, name, 0) == 0) removed = true;
                }
            }
        }
        ::close(fd);
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// ---- the journal's lines ----

std::string encode_entries(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) {
        for (char c : e) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else out += c;
        }
        out += '\n';
    }
    return out;
}

// A line that is no absolute path written as above is dropped.
std::optional<std::string> decode_line(std::string_view line) {
    if (line.empty() || line[0] != '/' || line.find('\0') != std::string_view::npos) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            path += line[i];
        } else if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
            path += line[++i] == 'n' ? '\n' : '\\';
        } else {
            return std::nullopt;
        }
    }
    return path;
}

// Every whole line of fd, read block by block: however large the file, no
// more than one line is held besides the entries.
std::vector<std::string> read_entries(int fd) {
    std::vector<std::string> out;
    std::string line;
    bool overlong = false;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // an error ends it like the end: what was read stands
        for (std::string_view rest(buf.data(), size_t(n)); !rest.empty();) {
            const size_t end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            if (!overlong && line.size() + piece.size() > kMaxJournalLine) {
                overlong = true;
                line.clear();
            }
            if (!overlong) line.append(piece);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            if (!overlong)
                if (auto path = decode_line(line)) out.push_back(std::move(*path));
            line.clear();
            overlong = false;
        }
    }
    return out; // a last line without its newline was cut short
}

void log_line(const std::string& text) noexcept { std::fprintf(stderr, "vantrel: %s\n", text.c_str()); }

// The folder that holds path's last name, reached from the root one name at
// a time without following a link; -1 (errno set) when it cannot be.
int open_parent_without_links(const std::string& path, std::string& last) {
    std::vector<std::string> names;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) names.emplace_back(path, at, end - at);
        at = end + 1;
    }
    for (const std::string& n : names)
        if (n == "." || n == "..") return errno = EINVAL, -1;
    if (path.empty() || path[0] != '/' || names.empty()) return errno = EINVAL, -1;
    last = names.back();
    names.pop_back();
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& n : names) {
        if (fd < 0) break;
        const int next = ::openat(fd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
    }
    return fd;
}

enum class Sweep { Removed, Dropped, Kept };

// One entry of a previous run: removed when it is still our temporary output
// in the folder recorded; dropped when it is gone or is not ours (a link on
// the way, another kind of file); kept when it cannot be looked at or removed now.
Sweep sweep_entry(const std::string& entry) {
    std::string name;
    const int dir = open_parent_without_links(entry, name);
    if (dir < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EINVAL ? Sweep::Dropped : Sweep::Kept;
    struct stat st {};
    Sweep result = Sweep::Dropped;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) result = Sweep::Kept;
    } else if (S_ISREG(st.st_mode) && is_temp_output_name(name, false)) {
        result = ::unlinkat(dir, name.c_str(), 0) == 0 ? Sweep::Removed
                 : errno == ENOENT                     ? Sweep::Dropped
                                                       : Sweep::Kept;
    } else if (S_ISDIR(st.st_mode) && is_temp_output_name(name, true)) {
        result = remove_folder_at(dir, name.c_str()) == 0 ? Sweep::Removed : Sweep::Kept;
    }
    ::close(dir);
    return result;
}

// path with its folder as reached now, without links: what the next start
// walks back.
fs::path recorded_form(const fs::path& path) {
    char real[PATH_MAX];
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !path.filename().empty() && ::realpath(parent.c_str(), real))
        return fs::path(real) / path.filename();
    return path;
}

std::mutex g_journal_mutex;
std::shared_ptr<TempOutputJournal> g_journal;

std::shared_ptr<TempOutputJournal> current_journal() {
    std::lock_guard lock(g_journal_mutex);
    return g_journal;
}

} // namespace

bool is_temp_output_name(std::string_view name, bool folder) {
    constexpr std::string_view beat = ".beat-render-", audio = ".audio-export-", tmp = ".tmp", part = ".vantrel-part-";
    if (folder) return name.starts_with(beat) && uuid36(name.substr(beat.size()));
    if (!name.starts_with('.')) return false;
    if (name.size() >= 1 + 1 + part.size() + 32 && hex32(name.substr(name.size() - 32)) &&
        name.substr(name.size() - 32 - part.size(), part.size()) == part)
        return true;
    if (name.ends_with(tmp)) {
        // "." + stem + "." + 32 hex + ".tmp", the stem not empty
        const std::string_view head = name.substr(0, name.size() - tmp.size());
        return head.size() >= 1 + 1 + 1 + 32 && head[head.size() - 33] == '.' && hex32(head.substr(head.size() - 32));
    }
    const size_t mark = name.rfind(".tmp.");
    if (mark == std::string_view::npos) return false;
    const std::string_view ext = name.substr(mark + 5), id = name.substr(0, mark);
    if (ext.empty() || ext.size() > kMaxExtension || !std::all_of(ext.begin(), ext.end(), ascii_alnum)) return false;
    if (id.starts_with(audio)) return hex32(id.substr(audio.size()));
    return hex32(id.substr(1)) || uuid36(id.substr(1));
}

// ---- TempOutputJournal ----

TempOutputJournal::TempOutputJournal(fs::path file) : file_(std::move(file)) {
    // Without waiting (a pipe in its place) and never through a link.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) log_line(file_.native() + " is a link, not the temporary-output journal: it is not read");
        else if (err != ENOENT)
            log_line("cannot read the temporary-output journal " + file_.native() + ": " + std::strerror(err));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        entries_ = read_entries(fd);
    } else {
        log_line(file_.native() + " is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
                 ", not the temporary-output journal: tools run without it until it is removed");
    }
    ::close(fd);
}

size_t TempOutputJournal::remove_leftovers() noexcept {
    std::lock_guard lock(mutex_);
    size_t removed = 0;
    std::vector<std::string> kept;
    for (std::string& e : entries_) {
        try {
            const Sweep s = sweep_entry(e);
            if (s == Sweep::Removed) ++removed;
            else if (s == Sweep::Kept) kept.push_back(std::move(e));
        } catch (...) {
            kept.push_back(std::move(e));
        }
    }
    entries_ = std::move(kept);
    (void)write_locked();
    return removed;
}

fs::path TempOutputJournal::add(const fs::path& path) {
    fs::path recorded = recorded_form(path);
    std::lock_guard lock(mutex_);
    entries_.push_back(recorded.native());
    // The exit signals and the output's own guard still remove it.
    if (auto err = write_locked())
        log_line(recorded.native() + " is not journalled (" + file_.native() + ": " + *err +
                 "); it is removed when its job or the app ends");
    return recorded;
}

void TempOutputJournal::remove(const fs::path& path) noexcept {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (*it == path.native()) {
            entries_.erase(it);
            (void)write_locked();
            return;
        }
}

std::vector<fs::path> TempOutputJournal::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::optional<std::string> TempOutputJournal::write_locked() noexcept {
    try {
        write_file_atomic(file_, encode_entries(entries_));
        return std::nullopt;
    } catch (const AppError& e) {
        return e.detail();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

size_t use_temp_output_journal(const fs::path& file) noexcept {
    try {
        std::shared_ptr<TempOutputJournal> journal;
        size_t removed = 0;
        if (!file.empty()) {
            journal = std::make_shared<TempOutputJournal>(file);
            removed = journal->remove_leftovers();
        }
        std::lock_guard lock(g_journal_mutex);
        g_journal = std::move(journal);
        return removed;
    } catch (...) {
        return 0;
    }
}

void remove_live_temp_outputs() noexcept {
    for (LiveKind pass : {LiveKind::File, LiveKind::MadeFolder}) {
        for (LiveSlot& s : g_live) {
            if ((s.kind == LiveKind::MadeFolder) != (pass == LiveKind::MadeFolder)) continue;
            int expected = kLive;
            if (!s.state.compare_exchange_strong(expected, kTaken)) continue;
            if (s.kind == LiveKind::Folder) remove_folder_at(AT_FDCWD, s.path);
            else if (s.kind == LiveKind::MadeFolder) ::rmdir(s.path);
            else ::unlink(s.path);
        }
    }
}

// ---- TempOutput ----

TempOutput::TempOutput(fs::path path, Kind kind) : path_(std::move(path)), kind_(kind), journal_(current_journal()) {
    if (journal_) recorded_ = journal_->add(path_);
    slot_ = claim_live(path_, kind_ == Kind::Folder ? LiveKind::Folder : LiveKind::File);
    if (kind_ == Kind::Folder && ::mkdir(path_.c_str(), kUserFolderMode) != 0) {
        const int err = errno;
        forget(true);
        throw io_error_from_errno(err);
    }
}

TempOutput::~TempOutput() { remove(); }

void TempOutput::placed() noexcept { forget(true); }

void TempOutput::remove() noexcept {
    if (done_) return;
    bool gone = false;
    if (kind_ == Kind::File) {
        gone = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
    } else {
        std::error_code ec;
        fs::remove_all(path_, ec);
        gone = !ec;
    }
    forget(gone);
}

void TempOutput::forget(bool gone) noexcept {
    if (done_) return;
    done_ = true;
    release_live(slot_);
    // One that is still there stays named for the next start.
    if (journal_ && gone) journal_->remove(recorded_);
}

// ---- MadeFolder ----

MadeFolder::MadeFolder(fs::path path) : path_(std::move(path)), slot_(claim_live(path_, LiveKind::MadeFolder)) {}

MadeFolder::~MadeFolder() {
    ::rmdir(path_.c_str()); // refused unless empty
    release_live(slot_);
}

} // namespace vantrel
