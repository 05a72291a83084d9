// Starting a side program while this process is small and while it is big:
// spawn + exit of /bin/true at 20 MiB and at 600 MiB resident (a ballast of
// ordinary pages, touched so they are resident, as a large project's heap
// is). Ours next to bare posix_spawn in the same run, in alternating order:
// - spawner: spawn_child (stdin, stdout and stderr on /dev/null, a group of
//   its own, the death signal, the registry) and waitpid, next to
//   posix_spawn with the same file actions and POSIX_SPAWN_SETPGROUP;
// - runner: run_capture (both pipes read to their end, the child reaped),
//   next to bench::bare_run (the same with posix_spawn, one poll loop).
//
//   build/bench/spawn_bench [--benchmark_repetitions=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sidecar/process.h"
#include "support/alternating.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "utils/spawn.h"

extern char** environ;

namespace {

using namespace vantrel;

const std::filesystem::path kTrue = "/bin/true";
constexpr int kStartsPerRun = 100;

// Brings this process to about `mib` resident with a ballast of touched pages.
class Ballast {
public:
    void resident(double mib) {
        if (mib == target_) return;
        release();
        target_ = mib;
        const double now = bench::process_mib(::getpid(), "VmRSS:");
        if (now >= mib) return;
        bytes_ = size_t((mib - now) * (1 << 20));
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) bench::fail("no ballast: " + std::string(std::strerror(errno)));
        // Small pages, as a heap's are, whatever the machine's huge page setting.
        ::madvise(p, bytes_, MADV_NOHUGEPAGE);
        std::memset(p, 1, bytes_);
        mem_ = p;
    }
    ~Ballast() { release(); }

private:
    void release() {
        if (mem_) ::munmap(mem_, bytes_);
        mem_ = nullptr;
        bytes_ = 0;
    }
    void* mem_ = nullptr;
    size_t bytes_ = 0;
    double target_ = -1;
};

Ballast& ballast() {
    static Ballast b;
    return b;
}

void at_size(benchmark::State& state, double mib) {
    ballast().resident(mib);
    state.counters["rss_MiB"] = bench::process_mib(::getpid(), "VmRSS:");
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::fail("/bin/true failed");
}

void ours_spawner(benchmark::State& state, double mib) {
    at_size(state, mib);
    ChildSpec spec;
    spec.program = kTrue.c_str();
    for (auto _ : state) {
        int error = 0;
        pid_t pid = spawn_child(spec, error);
        if (pid < 0) bench::fail("spawn_child: " + std::string(std::strerror(error)));
        forget_child(pid);
        reap(pid);
    }
}

void bare_spawner(benchmark::State& state, double mib) {
    at_size(state, mib);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv = bench::bare_argv(kTrue, {});
    for (auto _ : state) {
        pid_t pid = 0;
        if (int e = ::posix_spawn(&pid, kTrue.c_str(), &fa, &attr, argv.data(), environ))
            bench::fail("posix_spawn: " + std::string(std::strerror(e)));
        reap(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
}

void ours_runner(benchmark::State& state, double mib) {
    at_size(state, mib);
    for (auto _ : state)
        if (!sidecar::run_capture(kTrue, {}).success()) bench::fail("/bin/true failed");
}

void bare_runner(benchmark::State& state, double mib) {
    at_size(state, mib);
    for (auto _ : state)
        if (!bench::bare_run(kTrue, {}).ok) bench::fail("/bin/true failed");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<bench::AlternatingPair> pairs;
    for (double mib : {20.0, 600.0}) {
        const std::string at = std::to_string(int(mib)) + "MiB";
        auto with = [mib](void (*f)(benchmark::State&, double)) {
            return [f, mib](benchmark::State& s) { f(s, mib); };
        };
        pairs.push_back({"spawner, /bin/true at " + at, "spawn_child/" + at, "posix_spawn/" + at, with(ours_spawner),
                         with(bare_spawner), kStartsPerRun, benchmark::kMicrosecond});
        pairs.push_back({"runner, /bin/true at " + at, "run_capture/" + at, "bare_run/" + at, with(ours_runner),
                         with(bare_runner), kStartsPerRun, benchmark::kMicrosecond});
    }
    return bench::alternating_main(argc, argv, pairs, 5);
}
