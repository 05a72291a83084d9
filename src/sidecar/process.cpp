#include "sidecar/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/spawn.h"

namespace fs = std::filesystem;

namespace vantrel::sidecar {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::milliseconds kDrainLimit{1000};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// One pipe, read as it fills; the text is kept and/or cut into lines.
struct Pipe {
    int fd = -1;
    bool keep = true;
    const LineCallback* callback = nullptr;
    std::string text;
    std::string pending;
    std::exception_ptr* error = nullptr;
    size_t limit = SIZE_MAX; // bytes of text kept
    bool overflowed = false; // more arrived than limit
    const DataCallback* data = nullptr;
    size_t seen = 0; // bytes read so far, kept or not

    void deliver(std::string_view line) {
        if (*error) return;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            (*callback)(line);
        } catch (...) {
            *error = std::current_exception();
        }
    }

    // One read; at the end of the pipe the last line without LF goes out.
    void read_some() {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            close_fd(fd);
            if (*callback && !pending.empty()) deliver(pending);
            pending.clear();
            return;
        }
        const size_t room = limit - std::min(limit, seen);
        if (size_t(n) > room) overflowed = true;
        seen += std::min(size_t(n), room);
        if (keep) text.append(buf, std::min(size_t(n), room));
        if (data && *data && !*error) {
            try {
                (*data)(std::string_view(buf, std::min(size_t(n), room)));
            } catch (...) {
                *error = std::current_exception();
            }
        }
        if (!*callback || *error) return;
        pending.append(buf, size_t(n));
        size_t from = 0;
        for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = lf + 1)
            deliver(std::string_view(pending).substr(from, lf - from));
        pending.erase(0, from);
    }
};

// The started child; whatever happens, the destructor leaves no process behind.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    bool reaped = false;
    int status = 0;

    // Whether it has ended, without reaping it: until the group is killed its
    // pid (and with it the group id) must stay ours.
    bool ended() const {
        siginfo_t si{};
        return ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
    }
    void kill_group() {
        if (pid > 0 && !reaped) ::kill(-pid, SIGKILL);
    }
    void reap() {
        if (pid <= 0 || reaped) return;
        // Out of the registry while the pid is still ours.
        forget_child(pid);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }
    ~Child() {
        kill_group();
        reap();
        close_fd(pidfd);
    }
};

// Reads whichever pipes have data, for at most `ms` (-1: until one does, the
// child ends or `wake_fd` turns readable). Answers whether the child's pidfd
// became readable (it ended).
bool poll_once(Pipe& out, Pipe& err, int pidfd, int ms, int wake_fd = -1) {
    pollfd fds[4];
    Pipe* pipes[4] = {};
    nfds_t n = 0;
    for (Pipe* p : {&out, &err}) {
        if (p->fd < 0) continue;
        pipes[n] = p;
        fds[n++] = {p->fd, POLLIN, 0};
    }
    const nfds_t pid_at = n;
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    if (wake_fd >= 0) fds[n++] = {wake_fd, POLLIN, 0};
    // With nothing to watch this only waits.
    if (::poll(fds, n, ms) <= 0) return false;
    for (nfds_t i = 0; i < pid_at; ++i)
        if (fds[i].revents) pipes[i]->read_some();
    return pidfd >= 0 && fds[pid_at].revents;
}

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
    std::exception_ptr callback_error;
    Pipe out{out_pipe[0], o.keep_stdout, &o.on_stdout_line, {}, {}, &callback_error};
    Pipe err{err_pipe[0], o.keep_stderr, &o.on_stderr_line, {}, {}, &callback_error};
    if (o.stdout_limit) out.limit = *o.stdout_limit;
    out.data = &o.on_stdout_data;
    if (o.stderr_limit) err.limit = *o.stderr_limit;
    struct CloseReaders {
        Pipe &a, &b;
        ~CloseReaders() {
            close_fd(a.fd);
            close_fd(b.fd);
        }
    } close_readers{out, err};
    Child c;
    int error = 0;
    c.pid = spawn_child(spec, error);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (c.pid < 0) {
        c.pid = -1;
        throw io_error_from_errno(error);
    }
    c.pidfd = int(::syscall(SYS_pidfd_open, c.pid, 0));
    if (o.on_started) o.on_started(c.pid);

    // One loop on this thread drains both pipes and watches for the end, a
    // cancel and the deadline. Without a pidfd the end is looked for every 5 ms.
    ProcessResult r;
    std::optional<Clock::time_point> deadline;
    if (o.timeout) deadline = started + *o.timeout;
    // A raised cancel wakes the poll at once; the interval is only the
    // fallback for a flag without its descriptor.
    const int wake_fd = o.cancel ? o.cancel->wake_fd() : -1;
    for (;;) {
        if (o.cancel && o.cancel->load()) {
            r.cancelled = true;
            break;
        }
        if (callback_error) break;
        if (out.overflowed && o.stdout_limit) {
            r.stdout_overflow = true;
            break;
        }
        auto wait = std::chrono::milliseconds(-1);
        if (c.pidfd < 0) wait = std::chrono::milliseconds(5);
        else if (o.cancel && wake_fd < 0) wait = kPollInterval;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                r.timed_out = true;
                break;
            }
            wait = wait.count() < 0 ? left : std::min(wait, left);
        }
        if (poll_once(out, err, c.pidfd, int(wait.count()), wake_fd)) break;
        if (c.pidfd < 0 && c.ended()) break;
    }
    c.kill_group();
    c.reap();
    // What is left in the pipes; with the group dead their write ends close,
    // unless a helper left the group (setsid) with them: that one is not
    // waited for beyond a short while.
    const auto drain_end = Clock::now() + kDrainLimit;
    while (out.fd >= 0 || err.fd >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(drain_end - Clock::now());
        if (left.count() <= 0) break;
        poll_once(out, err, -1, int(left.count()));
    }

    if (callback_error) std::rethrow_exception(callback_error);
    if (o.stdout_limit && out.overflowed) r.stdout_overflow = true;
    if (WIFEXITED(c.status)) {
        r.exit_code = WEXITSTATUS(c.status);
    } else if (WIFSIGNALED(c.status)) {
        r.signal = WTERMSIG(c.status);
    }
    r.stdout_text = std::move(out.text);
    r.stderr_text = std::move(err.text);
    return r;
}

BackgroundChild BackgroundChild::start(const fs::path& program, const std::vector<std::string>& args,
                                       std::span<const int> inherit_fds,
                                       std::span<const std::pair<std::string, std::string>> env) {
    ChildSpec spec;
    spec.program = program.native();
    spec.args = args;
    spec.inherit_fds = inherit_fds;
    spec.env = env;
    int error = 0;
    pid_t pid = spawn_child(spec, error);
    if (pid < 0) throw io_error_from_errno(error);
    BackgroundChild c;
    c.pid_ = pid;
    return c;
}

BackgroundChild::BackgroundChild(BackgroundChild&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

BackgroundChild& BackgroundChild::operator=(BackgroundChild&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

BackgroundChild::~BackgroundChild() { stop(); }

bool BackgroundChild::running() const {
    if (pid_ <= 0) return false;
    siginfo_t si{};
    // WNOWAIT: the pid, and with it the group id, stays ours until stop().
    if (::waitid(P_PID, id_t(pid_), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return si.si_pid != pid_;
}

void BackgroundChild::stop() noexcept {
    if (pid_ <= 0) return;
    // The group first, while the pid cannot be reused: the helpers the child
    // started die with it even when the child itself has already ended.
    ::kill(-pid_, SIGKILL);
    forget_child(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

ProcessResult run_capture(const fs::path& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    return run_process(o);
}

} // namespace vantrel::sidecar
