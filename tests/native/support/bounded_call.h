#pragma once
// Runs a call that may hang or eat memory in a forked child, so a fault shows
// as a failed check instead of a stuck or starved test run.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace vantrel::test {

struct BoundedOutcome {
    std::string text;        // what the call returned, or "<timed out>" / "<over memory>" / "<died>"
    double seconds = 0;      // until the answer or the kill
    uint64_t rss_growth = 0; // most resident memory seen above the child's start
};

inline uint64_t resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// The child is killed after `seconds`, or once its resident memory has grown
// by more than max_growth bytes.
inline BoundedOutcome bounded_call(const std::function<std::string()>& call, double seconds, uint64_t max_growth) {
    using Clock = std::chrono::steady_clock;
    int fds[2];
    if (::pipe(fds) != 0) return {"<no pipe>"};
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) return {"<no fork>"};
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = call();
        for (size_t off = 0; off < text.size();) {
            ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    BoundedOutcome out;
    uint64_t base = resident_bytes(pid);
    std::string said;
    bool ended = false;
    while (!ended) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            char buf[4096];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) said.append(buf, size_t(n));
            else ended = true;
        }
        uint64_t rss = resident_bytes(pid);
        if (rss > base && rss - base > out.rss_growth) out.rss_growth = rss - base;
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ended && (elapsed > seconds || out.rss_growth > max_growth)) {
            out.text = elapsed > seconds ? "<timed out>" : "<over memory>";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (out.text.empty()) out.text = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "<died>";
    return out;
}

} // namespace vantrel::test
