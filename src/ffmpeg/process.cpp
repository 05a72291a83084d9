/*
 * Runs a child program to its end, capturing its two output streams as text, as lines handed to
 * callbacks, or both. Each pipe has its own reader thread, so a child that fills one stream cannot
 * block while the other is being read. The calling thread meanwhile waits for exit, cancellation,
 * timeout or a failed callback. Every way out then follows one order: kill the process group, reap
 * the child, join the readers, and only then look at what they collected.
 */
#include "ffmpeg/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/app_error.h"
#include "utils/spawn.h"

namespace fs = std::filesystem;

namespace vantrel::ffmpeg {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{100};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads one pipe to its end; the text is kept and/or cut into lines.
struct Drain {
    int fd = -1;
    bool keep = true;
    const LineCallback* callback = nullptr;
    std::string text;
    // Written by the reader thread and read by run_process only after the join; while the reader
    // runs, the atomic flag is the only signal between them.
    std::exception_ptr error;
    std::atomic<bool>* failed = nullptr;
    std::thread thread;

    void deliver(std::string_view line) {
        if (error) return;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            (*callback)(line);
        } catch (...) {
            // Keep reading so the child never stalls on a full pipe; the waiting
            // side sees the flag and ends the run.
            error = std::current_exception();
            failed->store(true);
        }
    }

    void run() {
        std::string pending;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (keep) text.append(buf, size_t(n));
            // Once a callback has thrown, no more lines are cut, but reading and keeping text go
            // on.
            if (!*callback || error) continue;
            pending.append(buf, size_t(n));
            size_t from = 0;
            // A read may end inside a line: "ab\ncd" delivers "ab" and leaves "cd" in pending for
            // the next read to complete.
            for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = lf + 1)
                deliver(std::string_view(pending).substr(from, lf - from));
            pending.erase(0, from);
        }
        // Output that ends without a newline still yields its last line.
        if (*callback && !pending.empty()) deliver(pending);
    }
};

// Waits up to `ms` for the child to end without reaping it, so its pid (and
// with it the group id) stays ours until the group has been killed.
bool wait_exit(int pidfd, pid_t pid, std::chrono::milliseconds ms) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc = ::poll(&p, 1, int(ms.count()));
        // A poll interrupted by a signal also gives false; the caller's loop checks its conditions
        // and waits again.
        return rc > 0;
    }
    auto until = Clock::now() + ms;
    auto nap = std::chrono::microseconds(500);
    for (;;) {
        siginfo_t si{};
        if (::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(nap);
        // Naps run 0.5, 1, 2, 4, then 8 ms, so a short-lived child is noticed quickly and a long
        // one costs few wake-ups.
        if (nap < std::chrono::milliseconds(5)) nap *= 2;
    }
}

// The started child and its readers; whatever happens, the destructor leaves
// no process and no thread behind.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    bool reaped = false;
    int status = 0;
    Drain out, err;

    void kill_group() {
        // A negative pid addresses the whole group. After reaping, the number may belong to
        // another process, hence the check.
        if (pid > 0 && !reaped) ::kill(-pid, SIGKILL);
    }
    void reap() {
        if (pid <= 0 || reaped) return;
        // Out of the registry while the pid is still ours.
        forget_child(pid);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    void join() {
        if (out.thread.joinable()) out.thread.join();
        if (err.thread.joinable()) err.thread.join();
    }
    ~Child() {
        // The kill comes before the join: a reader ends only when no process holds the pipe's
        // write end any more.
        kill_group();
        reap();
        join();
        close_fd(out.fd);
        close_fd(err.fd);
        close_fd(pidfd);
    }
};

} // namespace

ProcessResult run_process(const ProcessOptions& o) {
    const auto started = Clock::now();
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw io_error_from_errno(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        throw io_error_from_errno(e);
    }

    ChildSpec spec;
    spec.program = o.program.native();
    spec.args = o.args;
    spec.env = o.env;
    spec.working_dir = o.working_dir ? &*o.working_dir : nullptr;
    spec.stdout_fd = out_pipe[1];
    spec.stderr_fd = err_pipe[1];
    Child c;
    int error = 0;
    c.pid = spawn_child(spec, error);
    // The parent's copies of the write ends must go, or the readers would never see end of file.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    c.out.fd = out_pipe[0];
    c.err.fd = err_pipe[0];
    if (c.pid < 0) {
        c.pid = -1;
        throw io_error_from_errno(error);
    }
    // Where the kernel has no pidfd_open this is -1, and wait_exit falls back to polling with
    // waitid.
    c.pidfd = int(::syscall(SYS_pidfd_open, c.pid, 0));

    std::atomic<bool> callback_failed{false};
    c.out.keep = o.keep_stdout;
    c.out.callback = &o.on_stdout_line;
    c.out.failed = &callback_failed;
    c.err.keep = o.keep_stderr;
    c.err.callback = &o.on_stderr_line;
    c.err.failed = &callback_failed;
    try {
        c.out.thread = std::thread([&d = c.out] { d.run(); });
        c.err.thread = std::thread([&d = c.err] { d.run(); });
    } catch (const std::system_error& e) {
        // If the second thread cannot start, Child's destructor kills the child, which lets the
        // first reader finish and be joined.
        throw io_error_from_errno(e.code().value());
    }
    if (o.on_started) o.on_started(c.pid);

    ProcessResult r;
    std::optional<Clock::time_point> deadline;
    if (o.timeout) deadline = started + *o.timeout;
    for (;;) {
        if (o.cancel && o.cancel->load()) {
            r.cancelled = true;
            break;
        }
        if (callback_failed.load()) break;
        auto wait = kPollInterval;
        if (deadline) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                r.timed_out = true;
                break;
            }
            wait = std::min(wait, left);
        }
        if (wait_exit(c.pidfd, c.pid, wait)) break;
    }
    // Done after a normal exit too: a grandchild left in the group could hold the pipes open and
    // stall the join.
    c.kill_group();
    c.reap();
    c.join();

    // A callback's exception takes the place of the result; if both streams failed, the stdout one
    // is thrown.
    if (c.out.error) std::rethrow_exception(c.out.error);
    if (c.err.error) std::rethrow_exception(c.err.error);
    if (WIFEXITED(c.status)) {
        r.exit_code = WEXITSTATUS(c.status);
    } else if (WIFSIGNALED(c.status)) {
        r.signal = WTERMSIG(c.status);
    }
    r.stdout_text = std::move(c.out.text);
    r.stderr_text = std::move(c.err.text);
    return r;
}

ProcessResult run_capture(const fs::path& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    return run_process(o);
}

} // namespace vantrel::ffmpeg
