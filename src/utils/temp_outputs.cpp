#include "utils/temp_outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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
// A journal is a few lines; anything far larger is not one of ours.
constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 20;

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
struct LiveSlot {
    std::atomic<int> state;
    bool folder;
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
LiveSlot g_live[kLiveSlots];

// -1 when no slot is free or the path is too long: the journal still names it.
int claim_live(const fs::path& path, bool folder) noexcept {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < kLiveSlots; ++i) {
        int expected = kFree;
        if (!g_live[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_live[i].path, text.c_str(), text.size() + 1);
        g_live[i].folder = folder;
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

// A work folder's files, one level deep, then the folder; system calls only.
void remove_folder_in_handler(const char* path) noexcept {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    ::rmdir(path);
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
std::vector<std::string> decode_entries(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) break; // cut short: no whole line
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::string path;
        bool whole = !line.empty() && line[0] == '/' && line.find('\0') == std::string_view::npos;
        for (size_t i = 0; whole && i < line.size(); ++i) {
            if (line[i] != '\\') {
                path += line[i];
            } else if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
                path += line[++i] == 'n' ? '\n' : '\\';
            } else {
                whole = false;
            }
        }
        if (whole) out.push_back(std::move(path));
    }
    return out;
}

std::mutex g_journal_mutex;
std::shared_ptr<TempOutputJournal> g_journal;

std::shared_ptr<TempOutputJournal> current_journal() {
    std::lock_guard lock(g_journal_mutex);
    return g_journal;
}

} // namespace

bool is_temp_output_name(std::string_view name, bool folder) {
    constexpr std::string_view beat = ".beat-render-", audio = ".audio-export-", tmp = ".tmp";
    if (folder) return name.starts_with(beat) && uuid36(name.substr(beat.size()));
    if (!name.starts_with('.')) return false;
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
    try {
        entries_ = decode_entries(read_regular_file(file_, kMaxJournalBytes, "", ""));
    } catch (const AppError&) {
        // None yet, or unreadable: nothing to go by.
    }
}

size_t TempOutputJournal::remove_leftovers() noexcept {
    std::lock_guard lock(mutex_);
    size_t removed = 0;
    std::vector<std::string> kept;
    for (const std::string& e : entries_) {
        const fs::path p(e);
        const std::string name = p.filename().native();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue; // gone: placed, or removed on the way out
        const bool file = S_ISREG(st.st_mode) && is_temp_output_name(name, false);
        const bool folder = S_ISDIR(st.st_mode) && is_temp_output_name(name, true);
        if (!file && !folder) continue; // not ours, whatever the journal says
        std::error_code ec;
        if (file ? ::unlink(p.c_str()) == 0 : (fs::remove_all(p, ec), !ec)) ++removed;
        else kept.push_back(e);
    }
    entries_ = std::move(kept);
    try {
        write_locked();
    } catch (...) {}
    return removed;
}

void TempOutputJournal::add(const fs::path& path) {
    std::lock_guard lock(mutex_);
    entries_.push_back(path.native());
    try {
        write_locked();
    } catch (...) {
        entries_.pop_back();
        throw;
    }
}

void TempOutputJournal::remove(const fs::path& path) noexcept {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (*it == path.native()) {
            entries_.erase(it);
            try {
                write_locked();
            } catch (...) {}
            return;
        }
}

std::vector<fs::path> TempOutputJournal::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void TempOutputJournal::write_locked() { write_file_atomic(file_, encode_entries(entries_)); }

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
    for (LiveSlot& s : g_live) {
        int expected = kLive;
        if (!s.state.compare_exchange_strong(expected, kTaken)) continue;
        if (s.folder) remove_folder_in_handler(s.path);
        else ::unlink(s.path);
    }
}

// ---- TempOutput ----

TempOutput::TempOutput(fs::path path, Kind kind) : path_(std::move(path)), kind_(kind), journal_(current_journal()) {
    if (journal_) journal_->add(path_);
    slot_ = claim_live(path_, kind_ == Kind::Folder);
    if (kind_ == Kind::Folder && ::mkdir(path_.c_str(), kUserFolderMode) != 0) {
        const int err = errno;
        forget();
        throw io_error_from_errno(err);
    }
}

TempOutput::~TempOutput() { remove(); }

void TempOutput::placed() noexcept { forget(); }

void TempOutput::remove() noexcept {
    if (done_) return;
    if (kind_ == Kind::File) {
        ::unlink(path_.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    forget();
}

void TempOutput::forget() noexcept {
    if (done_) return;
    done_ = true;
    release_live(slot_);
    if (journal_) journal_->remove(path_);
}

} // namespace vantrel
