#include "utils/spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "sidecar/process.h"
#include "sidecar/side_program_support.h"
#include "utils/app_error.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

sidecar::ProcessOptions shell(const std::string& script) {
    sidecar::ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

void write_pid(const fs::path& file, pid_t pid) { std::ofstream(file) << pid; }

pid_t read_pid(const fs::path& file) {
    long pid = 0;
    std::ifstream(file) >> pid;
    return pid_t(pid);
}

// Runs `script` through run_process on a thread of its own and answers its
// group id once the group has `members` live processes. The thread is left
// running: these tests end their process without joining it, as a killed
// application would.
pid_t start_in_background(const std::string& script, int members) {
    auto pgid = std::make_shared<std::atomic<pid_t>>(0);
    std::thread([script, pgid] {
        sidecar::ProcessOptions o = shell(script);
        o.on_started = [&](pid_t p) { pgid->store(p); };
        try {
            sidecar::run_process(o);
        } catch (...) {}
    }).detach();
    (void)test::eventually([&] { return pgid->load() > 0 && test::live_processes_in_group(pgid->load()) >= members; });
    return pgid->load();
}

// The death tests below fork this process: what they start and kill stays there.
struct DeathTests : ::testing::Test {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    test::TempDir d;
};

} // namespace

TEST_F(DeathTests, SideProgramsDieWithTheApplicationHoweverItEnds) {
    // A direct child goes with the death signal alone; what it started needs
    // the guard process.
    struct Case {
        const char* name;
        bool guard;
        std::string script;
        int members;
    };
    const Case cases[] = {
        {"direct child", false, "exec sleep 30", 1},
        {"grandchildren", true, "sleep 30 & sleep 30", 3},
    };
    for (const auto& c : cases) {
        const fs::path file = d / (std::string(c.name) + ".pid");
        EXPECT_EXIT(
            {
                if (c.guard) start_child_guard();
                write_pid(file, start_in_background(c.script, c.members));
                ::raise(SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "")
            << c.name;
        pid_t pgid = read_pid(file);
        ASSERT_GT(pgid, 0) << c.name;
        EXPECT_TRUE(test::process_group_gone(pgid)) << c.name;
        ::kill(-pgid, SIGKILL);
    }
}

// A start held up between the child's start and its return, as a thread that
// lost the processor there would be: the spawner's test hook leaves a signal
// pending for the starting thread, which takes it as soon as it unblocks them.
// Its handler waits for the child's script to have started a child of its own
// and then ends the application while the start is still under way.
namespace held {
std::atomic<bool> armed{false};
char marker[4096];
bool killed = false; // killed outright, else ended through kill_all_children

void after_start() {
    if (armed.exchange(false)) ::pthread_kill(::pthread_self(), SIGUSR1);
}

void on_signal(int) {
    timespec now{}, tick{0, 10'000'000};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t until = now.tv_sec + 20;
    struct stat st {};
    while ((::stat(marker, &st) != 0 || st.st_size == 0) && now.tv_sec < until) {
        ::nanosleep(&tick, nullptr);
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
    if (killed) ::raise(SIGKILL);
    kill_all_children();
    ::_exit(0);
}
} // namespace held

TEST_F(DeathTests, WhatAChildStartsDiesWithTheApplicationEvenWhileItsStartIsUnderWay) {
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case c : {Case{"killed", true}, Case{"ended", false}}) {
        const fs::path marker = d / (std::string(c.name) + ".pid");
        auto statement = [&] {
            start_child_guard();
            std::snprintf(held::marker, sizeof held::marker, "%s", marker.c_str());
            held::killed = c.killed;
            ::signal(SIGUSR1, held::on_signal);
            set_child_started_hook_for_tests(held::after_start);
            held::armed = true;
            sidecar::run_process(shell("sleep 30 & echo $$ > '" + marker.string() + "'; wait"));
            std::_Exit(1); // not reached: the handler ends the process
        };
        if (c.killed) {
            EXPECT_EXIT(statement(), ::testing::KilledBySignal(SIGKILL), "") << c.name;
        } else {
            EXPECT_EXIT(statement(), ::testing::ExitedWithCode(0), "") << c.name;
        }
        pid_t pgid = read_pid(marker);
        ASSERT_GT(pgid, 0) << c.name;
        EXPECT_TRUE(test::process_group_gone(pgid)) << c.name;
        ::kill(-pgid, SIGKILL);
    }
}

TEST_F(DeathTests, KillAllChildrenEndsEveryRunAndRefusesNewOnes) {
    EXPECT_EXIT(
        {
            std::atomic<pid_t> pgid{0};
            sidecar::ProcessResult r;
            std::thread runner([&] {
                sidecar::ProcessOptions o = shell("sleep 30 & sleep 30");
                o.on_started = [&](pid_t p) { pgid = p; };
                r = sidecar::run_process(o);
            });
            (void)test::eventually([&] { return pgid > 0 && test::live_processes_in_group(pgid) == 3; });
            kill_all_children();
            runner.join();
            bool gone = bool(test::process_group_gone(pgid));
            std::string refused = test::error_of([] { sidecar::run_capture("/bin/true", {}); });
            std::fprintf(stderr, "signal=%d gone=%d refused=%s\n", r.signal, int(gone), refused.c_str());
            std::_Exit(r.signal == SIGKILL && gone && refused == "io error: Operation canceled (os error 125)" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DeathTests, ExitSignalsKillTheChildrenThenReachTheEarlierHandler) {
    // Grandchildren and no guard: only the handler's group kill reaches them.
    static std::atomic<int> earlier{0};
    struct Case {
        const char* name;
        bool earlier_handler;
    };
    for (const Case c : {Case{"default action", false}, Case{"earlier handler", true}}) {
        const fs::path file = d / (std::string(c.name) + ".pid");
        auto statement = [&] {
            if (c.earlier_handler) ::signal(SIGTERM, [](int) { earlier = 1; });
            kill_children_on_signals({SIGTERM});
            kill_children_on_signals({SIGTERM}); // a second call must not chain to itself
            write_pid(file, start_in_background("sleep 30 & sleep 30", 3));
            ::raise(SIGTERM);
            std::_Exit(earlier == 1 ? 0 : 1);
        };
        if (c.earlier_handler) {
            EXPECT_EXIT(statement(), ::testing::ExitedWithCode(0), "") << c.name;
        } else {
            EXPECT_EXIT(statement(), ::testing::KilledBySignal(SIGTERM), "") << c.name;
        }
        pid_t pgid = read_pid(file);
        ASSERT_GT(pgid, 0) << c.name;
        EXPECT_TRUE(test::process_group_gone(pgid)) << c.name;
        ::kill(-pgid, SIGKILL);
    }
}

TEST_F(DeathTests, TheOpenedProgramOutlivesTheApplication) {
    // The opener is started from a thread that ends at once, and the app then
    // kills its children and dies: what the user opened stays open.
    const fs::path opener = d / "opener";
    const fs::path marker = d / "still here";
    test::write_text(opener, "#!/bin/sh\nsleep 0.3\ntouch \"$1\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    EXPECT_EXIT(
        {
            std::thread([&] { spawn_detached({opener.string(), marker.string()}); }).join();
            kill_all_children();
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); }));
}

TEST_F(DeathTests, GivenDescriptorsOnEachOthersPlacesAreNotMixedUp) {
    // Ours 4 becomes the child's 3 and ours 3 its 4: each must be moved off
    // before the other's place is filled (here, in a process of its own, we
    // may take 3 and 4 over).
    auto statement = [] {
        int a[2], b[2];
        if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) std::_Exit(2);
        if (a[0] != 4 && ::dup3(a[0], 4, O_CLOEXEC) < 0) std::_Exit(2);
        if (b[0] != 3 && ::dup3(b[0], 3, O_CLOEXEC) < 0) std::_Exit(2);
        auto link = [](const std::string& fd) { return fs::read_symlink(fd).string(); };
        const std::string a_pipe = link("/proc/self/fd/4"), b_pipe = link("/proc/self/fd/3");
        const int given[] = {4, 3};
        auto child = sidecar::BackgroundChild::start("/bin/sleep", {"30"}, given);
        const std::string fd = "/proc/" + std::to_string(child.pid()) + "/fd/";
        const bool right = link(fd + "3") == a_pipe && link(fd + "4") == b_pipe && a_pipe != b_pipe;
        child.stop();
        std::_Exit(right ? 0 : 1);
    };
    EXPECT_EXIT(statement(), ::testing::ExitedWithCode(0), "");
}

TEST(SpawnChild, StartsWithEverySignalAtItsDefaultNoneBlockedAndAGroupOfItsOwn) {
    // Started from a thread that blocks and ignores signals, as a server's may.
    std::string status;
    pid_t pid = 0;
    std::thread([&] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        struct sigaction ignore {
        }, old_usr2{}, old_pipe{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &ignore, &old_usr2);
        sigaction(SIGPIPE, &ignore, &old_pipe);
        sidecar::ProcessOptions o;
        o.program = "/bin/cat";
        o.args = {"/proc/self/status", "/proc/self/stat"};
        o.on_started = [&](pid_t p) { pid = p; };
        status = sidecar::run_process(o).stdout_text;
        sigaction(SIGUSR2, &old_usr2, nullptr);
        sigaction(SIGPIPE, &old_pipe, nullptr);
    }).join();
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << status;
    // /proc/self/stat: pid (comm) state ppid pgrp ...
    std::string stat = status.substr(status.rfind(std::to_string(pid) + " (cat)"));
    std::istringstream rest(stat.substr(stat.find(')') + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(ppid, ::getpid());
}

TEST(SpawnChild, InheritsNoDescriptorOfOurs) {
    // A pipe left inheritable, as a library's socket may be.
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(leak[0], &st), 0);
    const std::string leaked = "pipe:[" + std::to_string(st.st_ino) + "]";
    std::vector<std::string> targets;
    auto cancel = make_cancel_flag();
    sidecar::ProcessOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    o.cancel = cancel;
    o.on_started = [&](pid_t p) {
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd")) {
            std::error_code ec;
            targets.push_back(fs::read_symlink(e.path(), ec).string());
        }
        cancel->store(true);
    };
    sidecar::run_process(o);
    ::close(leak[0]);
    ::close(leak[1]);
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], "/dev/null");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), leaked), 0);
}

TEST(SpawnChild, GivesTheListedDescriptorsAsThreeOnwardsAndNoOther) {
    // A close-on-exec pipe end, and our stderr: a descriptor that sits on one
    // of the places being filled (the child's own 2 is /dev/null).
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto target = [](const std::string& fd) { return fs::read_symlink(fd).string(); };
    const int given[] = {p[0], 2};
    auto child = sidecar::BackgroundChild::start("/bin/sleep", {"30"}, given);
    auto fds = [&] { // what the exec'd child holds
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd", ec))
            out[e.path().filename().string()] = fs::read_symlink(e.path(), ec).string();
        return out;
    };
    const std::map<std::string, std::string> want = {{"0", "/dev/null"},
                                                     {"1", "/dev/null"},
                                                     {"2", "/dev/null"},
                                                     {"3", target("/proc/self/fd/" + std::to_string(p[0]))},
                                                     {"4", target("/proc/self/fd/2")}};
    // Seen only once sleep itself waits: before the exec the fork holds these
    // too, and the dynamic loader of the new program opens files for a moment.
    auto sleeping = [&] {
        const std::string proc = "/proc/" + std::to_string(child.pid());
        std::error_code ec;
        if (fs::read_symlink(proc + "/exe", ec) != fs::canonical("/bin/sleep")) return false;
        std::ifstream stat_file(proc + "/stat");
        std::string stat;
        std::getline(stat_file, stat);
        const size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
    };
    EXPECT_TRUE(test::eventually([&] { return sleeping() && fds() == want; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(fds(), want);
    child.stop();
    ::close(p[0]);
    ::close(p[1]);
    int error = 0;
    const int closed[] = {1 << 20}; // a number never open here (the closed p[0] is soon reused)
    ChildSpec bad;
    bad.program = "/bin/true";
    bad.inherit_fds = closed;
    EXPECT_EQ(spawn_child(bad, error), -1);
    EXPECT_EQ(error, EBADF);
}

TEST(SpawnChild, AStartLeavesOurMemoryUnshared) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitizer children are forked";
#endif
    // A fork marks every page of ours copy-on-write (and copies the tables
    // that map them, which grows with our size): the next write to each page
    // then faults. A start that shares nothing of ours leaves them writable.
    constexpr size_t kBytes = 64u << 20;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    void* mem = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ::madvise(mem, kBytes, MADV_NOHUGEPAGE); // a page each, so each write would fault on its own
    auto* bytes = static_cast<volatile char*>(mem);
    auto touch = [&](char v) {
        for (size_t i = 0; i < kBytes; i += page) bytes[i] = v;
    };
    auto minor_faults = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    };
    touch(1);
    EXPECT_TRUE(sidecar::run_capture("/bin/true", {}).success());
    const long before = minor_faults();
    touch(2);
    const long faults = minor_faults() - before;
    ::munmap(mem, kBytes);
    EXPECT_LT(faults, long(kBytes / page / 8)) << "of " << kBytes / page << " pages";
}

TEST(SpawnChild, AFinishedRunGivesBackItsPlaceInTheRegistry) {
    // More runs than the registry has places: a place kept after the reap
    // would refuse the later ones.
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 160; ++i) {
                try {
                    if (!sidecar::run_capture("/bin/true", {}).success()) ++failed;
                } catch (const AppError&) {
                    ++failed;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
}

TEST(SpawnDetached, LooksTheProgramUpOnPathAsExecvpWould) {
    test::TempDir d;
    const fs::path marker = d / "ran";
    test::write_text(d / "first/tool", "#!/bin/sh\n"); // not executable: skipped
    test::write_text(d / "second/tool", "#!/bin/sh\n/usr/bin/touch \"$1\"\n");
    test::write_text(d / "only/denied", "#!/bin/sh\n");
    fs::permissions(d / "second/tool", fs::perms::owner_all);
    struct Case {
        std::string path, program;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {(d / "first").string() + ":" + (d / "second").string(), "tool", std::nullopt},
        {(d / "only").string(), "denied", "Permission denied (os error 13)"},
        {(d / "only").string(), "missing", "No such file or directory (os error 2)"},
        {(d / "only").string(), (d / "second/tool").string(), std::nullopt}, // a path is not looked up
    };
    for (const auto& c : cases) {
        fs::remove(marker);
        test::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(spawn_detached({c.program, marker.string()}), c.error) << c.program;
        if (!c.error) {
            EXPECT_TRUE(test::eventually([&] { return fs::exists(marker); })) << c.program;
        }
    }
    EXPECT_EQ(spawn_detached({"tool", std::string("x\0y", 3)}), "Invalid argument (os error 22)");
}
