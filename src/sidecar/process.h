#pragma once
// The one way the application runs a side program: started by the common
// spawner (utils/spawn.h) as a tied child, both pipes drained by one poll
// loop on the calling thread, and the child always reaped before run_process
// returns.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "utils/cancel.h"

namespace vantrel::sidecar {

// Called with each line of a pipe, without its LF and without one CR right
// before it; a last line without LF is delivered at the end. Both run on the
// thread that called run_process, one at a time.
using LineCallback = std::function<void(std::string_view line)>;

// Called with each block of a pipe as it is read (within the pipe's limit),
// on the thread that called run_process.
using DataCallback = std::function<void(std::string_view block)>;

struct ProcessOptions {
    std::filesystem::path program; // run as given, not looked up on PATH
    std::vector<std::string> args; // after the program name
    // Variables set (or replaced) in the child's copy of our environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::filesystem::path> working_dir;
    // Polled every 100 ms; once raised the whole process group is killed.
    CancelFlag cancel;
    // Measured from just before the start; the whole group is killed when it passes.
    std::optional<std::chrono::milliseconds> timeout;
    LineCallback on_stdout_line;
    // Standard output in blocks as it comes, e.g. decoded samples.
    DataCallback on_stdout_data;
    LineCallback on_stderr_line;
    // Long runs that only read lines can skip holding the whole output.
    bool keep_stdout = true;
    bool keep_stderr = true;
    // More standard output than this many bytes kills the group (the result
    // says stdout_overflow; what fitted is kept and handed on), whether or not
    // the text is kept.
    std::optional<size_t> stdout_limit;
    // At most this many bytes of standard error are kept; the rest is still
    // read, so a chatty child never blocks.
    std::optional<size_t> stderr_limit;
    // Told the child's pid (which is also its process group id) right after the start.
    std::function<void(pid_t)> on_started;
};

struct ProcessResult {
    int exit_code = -1; // -1 when the child ended by a signal
    int signal = 0;     // the terminating signal, 0 after a normal exit
    std::string stdout_text;
    std::string stderr_text;
    bool cancelled = false;
    bool timed_out = false;
    bool stdout_overflow = false;
    bool success() const { return !cancelled && !timed_out && !stdout_overflow && signal == 0 && exit_code == 0; }
};

// Runs the program to its end (or until cancelled or timed out). Any process
// left in the child's group when it ends is killed too, so nothing outlives
// the call. Throws AppError (io) when the program cannot be started; an
// exception thrown by a line callback kills the group and is rethrown here.
ProcessResult run_process(const ProcessOptions& options);

// The usual short run: program and arguments, both outputs held in memory.
ProcessResult run_capture(const std::filesystem::path& program, std::vector<std::string> args);

// A side program that runs beside its owner's work instead of being waited
// for: started like every other (a process group of its own, dying with us),
// but with all three standard streams on /dev/null. Its owner ends it with
// stop(), on the thread that started it (the death signal is tied to that
// thread); the destructor stops it too, so nothing outlives the owner.
class BackgroundChild {
public:
    BackgroundChild() = default;
    // Throws AppError (io) when the program cannot be started. The child gets
    // `inherit_fds` as its descriptors 3, 4, ... and `env` set in its
    // environment (see ChildSpec).
    static BackgroundChild start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::span<const int> inherit_fds = {},
                                 std::span<const std::pair<std::string, std::string>> env = {});
    BackgroundChild(BackgroundChild&& other) noexcept;
    BackgroundChild& operator=(BackgroundChild&& other) noexcept;
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;
    ~BackgroundChild();

    // Its pid, which is also its process group id; -1 once stopped.
    pid_t pid() const { return pid_; }
    // Whether the child itself has not ended yet (its helpers are not looked at).
    bool running() const;
    // Kills the whole group and reaps the child; nothing of it is left after.
    void stop() noexcept;

private:
    pid_t pid_ = -1;
};

} // namespace vantrel::sidecar
