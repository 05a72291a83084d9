#include "utils/spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/temp_outputs.h"

extern char** environ;

namespace vantrel {

namespace {

// The live groups of tied children: 0 is a free slot, -1 one taken by a start
// in progress. Lock-free so a signal handler may read it. Private to this
// process (a fork of it must not share its slots or its closing flag) until
// the guard is started, which moves it to memory shared with the guard.
constexpr size_t kSlots = 1024;
struct Registry {
    std::atomic<pid_t> slots[kSlots];
    std::atomic<bool> closing;
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<Registry*>::is_always_lock_free);

Registry* map_registry(int sharing) {
    void* p = ::mmap(nullptr, sizeof(Registry), PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Registry{};
}

std::atomic<Registry*> g_registry{nullptr};

Registry& registry() {
    Registry* r = g_registry.load();
    if (r) return *r;
    Registry* made = map_registry(MAP_PRIVATE);
    if (!made) {
        static Registry fallback{};
        made = &fallback;
    }
    if (!g_registry.compare_exchange_strong(r, made)) return *r; // another thread was first
    return *made;
}

int claim_slot() {
    Registry& r = registry();
    for (size_t i = 0; i < kSlots; ++i) {
        pid_t free_slot = 0;
        if (r.slots[i].compare_exchange_strong(free_slot, -1)) return int(i);
    }
    return -1;
}

void kill_registered(Registry& r) {
    for (auto& s : r.slots) {
        pid_t g = s.load();
        if (g > 0) ::kill(-g, SIGKILL);
    }
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// What the child needs, made before it is started: the child must not allocate.
struct Prepared {
    std::string name;               // argv[0]: the program as given
    std::vector<std::string> paths; // tried in order, as execvp would
    std::vector<char*> argv;
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    const char* working_dir = nullptr;
    std::vector<int> inherit; // moved about by the child, so a copy of its own
};

bool prepare(const ChildSpec& s, Prepared& p) {
    if (has_nul(s.program) || s.program.empty()) return false;
    for (const auto& a : s.args)
        if (has_nul(a)) return false;
    for (const auto& [k, v] : s.env)
        if (has_nul(k) || has_nul(v)) return false;
    if (s.working_dir && has_nul(s.working_dir->native())) return false;

    if (s.search_path && s.program.find('/') == std::string_view::npos) {
        const char* path = std::getenv("PATH");
        std::string_view dirs = path ? path : "/bin:/usr/bin";
        for (size_t from = 0;;) {
            size_t colon = dirs.find(':', from);
            std::string_view dir = dirs.substr(from, colon == std::string_view::npos ? colon : colon - from);
            p.paths.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(s.program));
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
    } else {
        p.paths.emplace_back(s.program);
    }
    p.name.assign(s.program);
    p.argv.push_back(p.name.data());
    for (const auto& a : s.args) p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    if (!s.env.empty()) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            std::string_view name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& [k, v] : s.env)
                if (k == name) replaced = true;
            if (!replaced) p.env_text.emplace_back(entry);
        }
        for (const auto& [k, v] : s.env) p.env_text.push_back(k + "=" + v);
        for (auto& e : p.env_text) p.envp.push_back(e.data());
        p.envp.push_back(nullptr);
        p.env = p.envp.data();
    }
    if (s.working_dir) p.working_dir = s.working_dir->c_str();
    for (int fd : s.inherit_fds)
        if (fd < 0) return false;
    p.inherit.assign(s.inherit_fds.begin(), s.inherit_fds.end());
    return true;
}

// Between the start and the exec: async-signal-safe calls only, and nothing
// written outside this stack but `p` and the registry (the child runs in our
// memory while the starting thread waits). Any failure goes to the parent as
// an errno through err_fd, which the exec closes.
[[noreturn]] void report_and_exit(int err_fd, int e) {
    while (::write(err_fd, &e, sizeof e) < 0 && errno == EINTR) {}
    ::_exit(127);
}

[[noreturn]] void exec_child(Prepared& p, const ChildSpec& s, pid_t parent, int err_fd, Registry& r, int slot) {
    auto fail = [&err_fd](int e) { report_and_exit(err_fd, e); };
    if (s.detached) {
        if (::setsid() < 0) fail(errno);
    } else {
        if (::setpgid(0, 0) < 0) fail(errno);
        // The group is on record before it can start anything of its own. The
        // parent records it too, but only once the start has returned there: a
        // thread held up at that point may see the application end first, and
        // then nothing would kill what this child started.
        r.slots[slot].store(::getpid());
        if (r.closing.load()) fail(ECANCELED);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail(errno);
        // We may already have been orphaned before the line above: then no
        // death signal would ever come.
        if (::getppid() != parent) ::_exit(127);
    }
    // The parent blocked every signal around the start, so none of its
    // handlers can run here (in our memory); reset them all before unblocking.
    // The child has its own copy of the handler table.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) fail(errno);
    int out = s.stdout_fd >= 0 ? s.stdout_fd : null_fd;
    int err = s.stderr_fd >= 0 ? s.stderr_fd : null_fd;
    // Everything needed off the places being filled (0, 1, 2 and one for each
    // inherited descriptor) first, so no dup2 below overwrites a descriptor
    // still needed. The copies are close-on-exec; dup2 clears it on the places.
    const int first_free = 3 + int(p.inherit.size());
    auto lift = [&](int& fd) {
        if (fd >= first_free) return;
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
        if (moved < 0) fail(errno);
        fd = moved;
    };
    lift(err_fd);
    lift(null_fd);
    lift(out);
    lift(err);
    for (int& fd : p.inherit) lift(fd);
    if (::dup2(null_fd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(errno);
    for (size_t i = 0; i < p.inherit.size(); ++i)
        if (::dup2(p.inherit[i], 3 + int(i)) < 0) fail(errno);
    // Nothing else of ours crosses the exec: an inherited socket or pipe end
    // would keep a port bound or a reader waiting after we are gone.
    ::close_range(unsigned(first_free), ~0U, CLOSE_RANGE_CLOEXEC);
    if (p.working_dir && ::chdir(p.working_dir) < 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // As execvp: EACCES on the way is reported unless a later candidate runs.
    int e = ENOENT;
    bool denied = false;
    for (const std::string& path : p.paths) {
        ::execve(path.c_str(), p.argv.data(), p.env);
        e = errno;
        if (e == EACCES) {
            denied = true;
        } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
            report_and_exit(err_fd, e);
        }
    }
    report_and_exit(err_fd, denied ? EACCES : e);
}

struct ChildStep {
    Prepared* p;
    const ChildSpec* spec;
    pid_t parent;
    int err_fd;
    int unused_fd; // the parent's end of the error pipe
    Registry* r;
    int slot;
};

int child_main(void* arg) {
    ChildStep& c = *static_cast<ChildStep*>(arg);
    ::close(c.unused_fd);
    exec_child(*c.p, *c.spec, c.parent, c.err_fd, *c.r, c.slot);
}

// The child's stack while it shares our memory: its frames are small, the
// rest is never touched.
constexpr size_t kChildStack = 256 * 1024;

std::atomic<void (*)()> g_started_hook{nullptr};

// A child that shares our memory and stops the starting thread until its exec
// (or its exit), as posix_spawn starts one: no page table is copied, so the
// cost does not grow with our size, and the child step still sets the death
// signal and records its group before the program runs. SIGCHLD at its end,
// as a fork's child, so waitpid sees it.
pid_t start_clone(ChildStep& step, int& error) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps its stack bookkeeping in the starting
    // thread's memory, which a child sharing that memory would rewrite from a
    // stack of its own (false reports in the parent later): under it, a fork.
    const pid_t pid = ::fork();
    if (pid == 0) child_main(&step);
    error = pid < 0 ? errno : 0;
    return pid;
#else
    const long page = ::sysconf(_SC_PAGESIZE);
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) {
        error = errno;
        return -1;
    }
    ::mprotect(stack, size_t(page), PROT_NONE); // an overflow faults instead of writing below
    const pid_t pid =
        ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &step);
    error = pid < 0 ? errno : 0;
    ::munmap(stack, kChildStack);
    return pid;
#endif
}

// ---- the guard process ----

int g_guard_fd = -1;

[[noreturn]] void run_guard(int fd) {
    // A Ctrl-C or a kill of the whole group must not end the guard before it
    // has done its work.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    // Hold none of the app's descriptors: whoever reads the app's output
    // waits for its end, not ours.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0)
        for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
    if (fd != 3 && ::dup2(fd, 3) < 0) ::_exit(1);
    ::close_range(4, ~0U, 0);
    ::prctl(PR_SET_NAME, "vantrel-guard");
    char c;
    while (::read(3, &c, 1) < 0 && errno == EINTR) {}
    // Closing first, so that a start still under way gives up by itself.
    kill_all_children();
    ::_exit(0);
}

// ---- signals ----

struct sigaction g_previous[NSIG];

void on_exit_signal(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    kill_all_children();
    // Killed first, so no side program writes on into what goes next.
    remove_live_temp_outputs();
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler == SIG_DFL) {
        // Delivered with the default action once this handler returns.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    } else if (prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    errno = saved;
}

} // namespace

pid_t spawn_child(const ChildSpec& spec, int& error) {
    error = 0;
    Prepared p;
    if (!prepare(spec, p)) {
        error = EINVAL;
        return -1;
    }
    Registry& r = registry();
    int slot = -1;
    if (!spec.detached) {
        if (r.closing.load()) {
            error = ECANCELED;
            return -1;
        }
        slot = claim_slot();
        if (slot < 0) {
            error = EAGAIN;
            return -1;
        }
    }
    auto release = [&] {
        if (slot >= 0) r.slots[slot].store(0);
    };
    int ep[2];
    if (::pipe2(ep, O_CLOEXEC) != 0) {
        error = errno;
        release();
        return -1;
    }
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    ChildStep step{&p, &spec, ::getpid(), ep[1], ep[0], &r, slot};
    int start_error = 0;
    const pid_t pid = start_clone(step, start_error);
    if (pid > 0)
        if (void (*hook)() = g_started_hook.load()) hook();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(ep[1]);
    if (pid < 0) {
        ::close(ep[0]);
        release();
        error = start_error;
        return -1;
    }
    if (slot >= 0) {
        ::setpgid(pid, pid); // the child does the same; whichever runs first
        r.slots[slot].store(pid);
    }
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(ep[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {}
    ::close(ep[0]);
    // Stored before this load, so a concurrent kill_all_children either saw
    // the slot or is seen here.
    const bool closing = slot >= 0 && r.closing.load();
    if (n == sizeof child_error || closing) {
        if (slot >= 0) ::kill(-pid, SIGKILL);
        release();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        error = n == sizeof child_error ? child_error : ECANCELED;
        return -1;
    }
    return pid;
}

void set_child_started_hook_for_tests(void (*hook)()) { g_started_hook.store(hook); }

void forget_child(pid_t pgid) {
    if (pgid <= 0) return;
    for (auto& s : registry().slots) {
        pid_t expected = pgid;
        if (s.compare_exchange_strong(expected, 0)) return;
    }
}

void kill_all_children() {
    Registry& r = registry();
    r.closing.store(true);
    kill_registered(r);
}

void start_child_guard() {
    if (g_guard_fd >= 0) return;
    Registry* shared = map_registry(MAP_SHARED);
    if (!shared) return;
    Registry& own = registry();
    for (size_t i = 0; i < kSlots; ++i) shared->slots[i].store(own.slots[i].load());
    shared->closing.store(own.closing.load());
    g_registry.store(shared);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[1]);
        run_guard(p[0]);
    }
    ::close(p[0]);
    if (pid < 0) {
        ::close(p[1]);
        return;
    }
    // Never written and never closed: the guard wakes when the system closes it with us.
    g_guard_fd = p[1];
}

void kill_children_on_signals(std::initializer_list<int> signals) {
    registry(); // the handler must not be the first to map it
    for (int sig : signals) {
        if (sig <= 0 || sig >= NSIG) continue;
        struct sigaction cur {};
        if (::sigaction(sig, nullptr, &cur) != 0) continue;
        if ((cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == on_exit_signal) continue;
        if (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_IGN) continue;
        g_previous[sig] = cur;
        struct sigaction ours {};
        ours.sa_sigaction = on_exit_signal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        ::sigaction(sig, &ours, nullptr);
    }
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::string("no program given");
    ChildSpec s;
    s.program = argv[0];
    s.args = std::span(argv).subspan(1);
    s.search_path = true;
    s.detached = true;
    int error = 0;
    pid_t pid = spawn_child(s, error);
    if (pid < 0) return io_error_from_errno(error).detail();
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return std::nullopt;
}

std::string desktop_opener() {
    const char* v = std::getenv("VANTREL_OPENER");
    return (v && *v) ? v : "xdg-open";
}

} // namespace vantrel
