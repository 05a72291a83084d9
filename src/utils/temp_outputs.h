#pragma once
// Temporary outputs in the user's folders: a side program writes into a
// hidden temporary file (or work folder) beside the final name, which is
// moved into place once it is whole. Whatever way the app ends, none may stay
// behind:
// - a journal in the data folder names each one before it is written (for a
//   kill -9 or a crash: the next start removes what it names);
// - a list the exit signals empty, with the paths as preallocated C strings
//   so that the handler only makes async-signal-safe calls;
// - a TempOutput guard that removes the file on every other way out.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Whether a name is one the app gives its temporary outputs; nothing else is
// ever removed as a leftover. Files: "." + id + ".tmp." + ext, id a UUID (36
// hyphenated or 32 plain lower-case hex digits) and ext 1 to 16 ASCII letters
// or digits; ".audio-export-" + 32 hex + ".tmp." + ext; "." + stem + "." +
// 32 hex + ".tmp"; "." + stem + ".vantrel-part-" + 32 hex (a copy to another
// file system). Folders: ".beat-render-" + 36-character UUID.
bool is_temp_output_name(std::string_view name, bool folder);

// The journal: one absolute path per line ("\\" and "\n" inside a path
// written as "\\\\" and "\\n"), rewritten whole through a flushed temporary
// file on every change. It only tidies up: a journal that cannot be read or
// written is logged, and the work goes on without it.
class TempOutputJournal {
public:
    // Reads what a previous run left in file, block by block (a damaged or
    // overlong line is dropped), never through a link.
    explicit TempOutputJournal(std::filesystem::path file);

    // The entries a previous run left: each one that still stands under a
    // temporary output's name (a regular file, or a folder of the folder
    // form) in the folder recorded, reached from the root without a link, is
    // removed, the rest dropped; one that cannot be removed stays for the
    // next start. How many went; never throws.
    size_t remove_leftovers() noexcept;

    // Records path as its folder is reached now, without links, and returns
    // that form. On disk before it returns when the journal can be written;
    // otherwise kept here (and on disk with the next change that can be
    // written) and logged as not journalled.
    std::filesystem::path add(const std::filesystem::path& path);
    // Best effort: an entry that stays names nothing by the next start.
    void remove(const std::filesystem::path& path) noexcept;

    std::vector<std::filesystem::path> entries() const;
    const std::filesystem::path& file() const { return file_; }

private:
    // The error text when the file could not be written.
    std::optional<std::string> write_locked() noexcept;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The journal's name in the data folder.
inline constexpr const char* kTempOutputJournalFile = "temp-outputs.journal";

// From now on every TempOutput is also recorded in the journal at file,
// once what that journal names from a previous run is removed. Call at start
// before any job, from the one process that holds the data folder (an empty
// path: no journal, as before the call). Returns how many leftovers went;
// never throws.
size_t use_temp_output_journal(const std::filesystem::path& file) noexcept;

// Removes every live temporary output (a folder's files one level deep, then
// the folder), then every live MadeFolder that holds nothing.
// Async-signal-safe: the exit signal handler calls it once the side programs
// are killed.
void remove_live_temp_outputs() noexcept;

// One temporary output, recorded from its construction (before anything is
// written) until it is placed or removed; removed by the destructor unless
// placed.
class TempOutput {
public:
    enum class Kind { File, Folder };
    // Records path; a folder is then created (as the user's umask makes it).
    // Throws AppError (io) when the folder cannot be created, leaving nothing.
    explicit TempOutput(std::filesystem::path path, Kind kind = Kind::File);
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // It was moved to its final name: only forgotten.
    void placed() noexcept;
    // Deleted now (a folder with its contents), then forgotten; one that
    // cannot be deleted stays in the journal for the next start.
    void remove() noexcept;

private:
    void forget(bool gone) noexcept;

    std::filesystem::path path_;
    std::filesystem::path recorded_; // as the journal names it
    Kind kind_;
    int slot_ = -1;
    std::shared_ptr<TempOutputJournal> journal_;
    bool done_ = false;
};

// A folder a job created for its outputs: removed when the guard ends, or on
// an exit signal, if it then holds nothing (what the job wrote there stays).
class MadeFolder {
public:
    explicit MadeFolder(std::filesystem::path path);
    ~MadeFolder();
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;

private:
    std::filesystem::path path_;
    int slot_ = -1;
};

} // namespace vantrel
