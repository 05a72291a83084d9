/*
 * Runs real child processes, mostly short shell scripts, and checks what comes back: exit status
 * or signal, captured text, elapsed time and whether the process group is gone. The first part
 * drives blocking runs through an options object, with callbacks for the start, for lines and for
 * raw blocks. The second part covers a child that stays up in the background until its owner stops
 * it or is destroyed. Group ids are saved while the child is known, because the checks for
 * survivors come after the run or the stop. Upper time bounds stay far below the 30 s sleeps, so
 * waiting one out fails the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "sidecar/process.h"
#include "sidecar/side_program_support.h"
#include "support/cancel_bound.h"
#include "support/eventually.h"
#include "utils/app_error.h"

using namespace vantrel;
using namespace vantrel::sidecar;
using Clock = std::chrono::steady_clock;

namespace {

// Further entries pushed onto args land after the script, so the first of them becomes $0 and does
// not change what the script does.
ProcessOptions shell(const std::string& script) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

// The cast cuts off fractions: 249.9 ms counts as 249. A lower bound checked with this is
// therefore met in real time as well.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

TEST(RunProcess, CollectsBothOutputsAndTheExitCode) {
    ProcessResult r = run_process(shell("printf 'out\\n'; printf 'err' >&2; exit 3"));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.stdout_text, "out\n");
    EXPECT_EQ(r.stderr_text, "err");
    EXPECT_FALSE(r.success());
    EXPECT_TRUE(run_process(shell("exit 0")).success());
}

// Each stream gets 40 rounds of 50000 bytes, 2000000 in all. A reader that emptied one pipe before
// turning to the other would deadlock here: the child blocks on the full pipe nobody reads and
// never closes the first.
TEST(RunProcess, DrainsLargeOutputOnBothPipesWithoutStalling) {
    // Far beyond a pipe's buffer on both streams, written interleaved.
    ProcessResult r = run_process(
        shell("i=0; while [ $i -lt 40 ]; do head -c 50000 /dev/zero; head -c 50000 /dev/zero >&2; i=$((i+1)); done"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text.size(), 2000000u);
    EXPECT_EQ(r.stderr_text.size(), 2000000u);
}

// The leading cat copies standard input and returns at end of file, so any inherited input would
// show up before "a b" or hang the run. The "sh" after the script is $0, which "$@" leaves out;
// printf then repeats its format for each remaining argument.
TEST(RunProcess, StdinIsEmptyAndArgumentsReachTheChildUnchanged) {
    ProcessOptions o;
    o.program = "/bin/sh";
    // An argument a shell would split, expand or read as a redirection.
    o.args = {"-c", "cat; printf '%s|' \"$@\"", "sh", "a b", "$HOME", "; rm -rf x", "<in"};
    ProcessResult r = run_process(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "a b|$HOME|; rm -rf x|<in|");
}

// The additions are laid over the inherited environment: a variable set in the test process is
// still seen by the child, and an entry of the same name wins over it.
TEST(RunProcess, EnvironmentAdditionsAndWorkingFolder) {
    test::TempDir d;
    test::ScopedEnv keep("VANTREL_PROCESS_TEST_KEEP", std::string("kept"));
    ProcessOptions o =
        shell("printf '%s|%s|%s' \"$VANTREL_PROCESS_TEST_NEW\" \"$VANTREL_PROCESS_TEST_KEEP\" \"$(pwd -P)\"");
    o.env = {{"VANTREL_PROCESS_TEST_NEW", "added"}};
    o.working_dir = d.path();
    ProcessResult r = run_process(o);
    // pwd -P prints the path with symbolic links resolved, so the expected side has to be made
    // canonical too.
    EXPECT_EQ(r.stdout_text, "added|kept|" + std::filesystem::canonical(d.path()).string());

    // This replaces the whole list, so the NEW variable is unset again and its field prints empty.
    // The ten characters compared are the two bars around the eight of "replaced".
    o.env = {{"VANTREL_PROCESS_TEST_KEEP", "replaced"}};
    EXPECT_EQ(run_process(o).stdout_text.substr(0, 10), "|replaced|");
}

// Of "c\r\r\n" one carriage return goes with the line feed and the other stays in the line. An
// empty line is reported as such, and a tail without a line feed is handed over when the stream
// ends.
TEST(RunProcess, LineCallbacksSplitAtLineFeedsAndDropOneCarriageReturn) {
    std::vector<std::string> out, err;
    ProcessOptions o = shell("printf 'a\\r\\nb\\n\\nc\\r\\r\\n'; printf 'partial' >&2; printf 'last'");
    o.on_stdout_line = [&](std::string_view l) { out.emplace_back(l); };
    o.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
    // Turning off keeping affects stdout_text alone; the line callback still sees the data.
    // Standard error shows the other setting, where the text is both handed on and kept.
    o.keep_stdout = false;
    ProcessResult r = run_process(o);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "", "c\r", "last"}));
    EXPECT_EQ(err, (std::vector<std::string>{"partial"}));
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "partial");
}

// A failed start must surface as an exception with the system's own error, not as a result with
// some exit code. A folder is refused by exec with the same permission error as a file without the
// execute bit.
TEST(RunProcess, ProgramsThatCannotStartAreIoErrors) {
    test::TempDir d;
    test::write_text(d / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path program;
        std::string display;
    };
    const Case cases[] = {
        {d / "missing", "io error: No such file or directory (os error 2)"},
        {d / "not-executable", "io error: Permission denied (os error 13)"},
        {d.path(), "io error: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        try {
            run_capture(c.program, {});
            ADD_FAILURE() << c.program;
        } catch (const AppError& e) {
            EXPECT_EQ(e.display(), c.display) << c.program;
        }
    }
}

// Exec and chdir take C strings, which end at the first NUL. Without the check the folder below
// would be cut to the existing temporary one and the run would quietly succeed with the wrong
// value. The marker file proves that no child got as far as its script.
TEST(RunProcess, ATextWithANulByteIsRefusedNotCutShort) {
    test::TempDir d;
    const std::string marker = (d / "ran").string();
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and hold just "x".
    const std::string nul("x\0y", 3);
    ProcessOptions with_arg = shell("touch '" + marker + "'");
    with_arg.args.push_back(nul);
    ProcessOptions with_env = shell("touch '" + marker + "'");
    with_env.env = {{"VANTREL_PROCESS_TEST_NUL", nul}};
    ProcessOptions with_dir = shell("touch '" + marker + "'");
    with_dir.working_dir = d.path().string() + std::string("\0/elsewhere", 11);
    for (const ProcessOptions* o : {&with_arg, &with_env, &with_dir})
        EXPECT_EQ(test::error_of([&] { run_process(*o); }), "io error: Invalid argument (os error 22)");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The same run without the NUL does start.
    with_arg.args.back() = "xy";
    EXPECT_TRUE(run_process(with_arg).success());
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// A child ended by a signal has no exit code, so -1 stands in its place and the signal field tells
// the cause.
TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
    ProcessResult r = run_process(shell("kill -TERM $$"));
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_FALSE(r.success());
}

// The background sleep is a second member of the group. Killing the shell alone would leave it
// running, which the last check would notice. The lower bound guards against a kill before the 250
// ms are over.
TEST(RunProcess, TimeOutKillsTheWholeGroup) {
    pid_t pgid = 0;
    ProcessOptions o = shell("sleep 30 & sleep 30; echo never");
    o.timeout = std::chrono::milliseconds(250);
    o.on_started = [&](pid_t p) { pgid = p; };
    auto t0 = Clock::now();
    ProcessResult r = run_process(o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_GE(ms_since(t0), 250);
    // The kill at the limit is answered like a cancel.
    EXPECT_LT(ms_since(t0), (*o.timeout + test::kCancelAnswered).count());
    EXPECT_TRUE(test::process_group_gone(pgid));
}

TEST(RunProcess, LeftoverProcessesOfAFinishedChildAreKilled) {
    // The background sleep keeps both pipes open; without the group kill the
    // readers would wait for it.
    pid_t pgid = 0;
    ProcessOptions o = shell("sleep 30 & echo done");
    o.on_started = [&](pid_t p) { pgid = p; };
    auto t0 = Clock::now();
    ProcessResult r = run_process(o);
    // The status is that of the shell, which ended by itself; the kill that clears up the group
    // afterwards must not show in the result.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "done\n");
    EXPECT_LT(ms_since(t0), 2000);
    EXPECT_TRUE(test::process_group_gone(pgid));
}

// With -re ffmpeg reads its 600 s test source at normal speed, so without the cancel this would
// take ten minutes. The progress lines on standard output show that it is working.
TEST(RunProcess, CancelEndsALongFfmpegRunAtOnce) {
    auto cancel = make_cancel_flag();
    pid_t pgid = 0;
    std::atomic<int> progress_lines{0};
    ProcessOptions o;
    o.program = test::system_program("ffmpeg");
    o.args = {"-nostdin",  "-hide_banner", "-re", "-f",   "lavfi", "-i", "testsrc2=s=160x90:r=25:d=600",
              "-progress", "pipe:1",       "-f",  "null", "-"};
    o.cancel = cancel;
    o.keep_stdout = false;
    o.on_stdout_line = [&](std::string_view) { ++progress_lines; };
    o.on_started = [&](pid_t p) { pgid = p; };

    Clock::time_point raised;
    std::thread canceller([&] {
        // Cancel once ffmpeg is really at work (or has given up: the run then tells).
        (void)test::eventually([&] { return progress_lines.load() > 0; });
        // Take the time before setting the flag. The other way round, the run could end before the
        // time is noted, and the measured answer would come out too short.
        raised = Clock::now();
        cancel->store(true);
    });
    ProcessResult r = run_process(o);
    auto ended = Clock::now();
    // The join must come before raised is read, as the other thread writes it without a lock.
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_LE(ended - raised, test::kCancelAnswered);
    EXPECT_TRUE(test::process_group_gone(pgid));
}

TEST(RunProcess, ACancelRaisedBeforeTheStartEndsAtOnce) {
    auto cancel = make_cancel_flag();
    cancel->store(true);
    ProcessOptions o = shell("sleep 30");
    o.cancel = cancel;
    auto t0 = Clock::now();
    EXPECT_TRUE(run_process(o).cancelled);
    EXPECT_LT(ms_since(t0), test::kCancelAnswered.count());
}

// The inner catch checks the message and throws again, so that the outer macro can still see the
// exception type.
TEST(RunProcess, AThrowingLineCallbackEndsTheRunAndIsRethrown) {
    pid_t pgid = 0;
    ProcessOptions o = shell("echo first; sleep 30");
    o.on_stdout_line = [](std::string_view) { throw std::runtime_error("reader gave up"); };
    o.on_started = [&](pid_t p) { pgid = p; };
    auto t0 = Clock::now();
    EXPECT_THROW(
        {
            try {
                run_process(o);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "reader gave up");
                throw;
            }
        },
        std::runtime_error);
    // Ended like a cancel; the child would sleep for 30 s.
    EXPECT_LT(ms_since(t0), test::kCancelAnswered.count());
    EXPECT_TRUE(test::process_group_gone(pgid));
}

// The vector has its full size before the threads start and each thread writes just its own
// element, so no lock is needed. The results are read after the joins.
TEST(RunProcess, ConcurrentRunsKeepTheirOwnOutputs) {
    std::vector<std::thread> threads;
    std::vector<std::string> outs(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { outs[i] = run_process(shell("printf " + std::to_string(i))).stdout_text; });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::to_string(i));
}

// Going over the limit on standard output makes the run fail, while going over it on standard
// error merely loses text.
TEST(RunProcess, OutputLimitsKeepTheFirstBytesAndStopAnEndlessWriter) {
    // Standard output past its limit ends the child; what fitted is kept.
    ProcessOptions endless = shell("exec cat /dev/zero");
    endless.stdout_limit = 100000;
    const auto started = Clock::now();
    ProcessResult r = run_process(endless);
    EXPECT_LT(ms_since(started), 5000);
    EXPECT_TRUE(r.stdout_overflow);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.stdout_text.size(), 100000u);

    // Exactly the limit is no overflow; error output past its limit is read to the end and dropped.
    ProcessOptions o =
        shell("head -c 5000 /dev/zero; i=0; while [ $i -lt 3000 ]; do echo \"error line $i\" >&2; i=$((i+1)); done");
    o.stdout_limit = 5000;
    o.stderr_limit = 64;
    r = run_process(o);
    EXPECT_TRUE(r.success());
    EXPECT_FALSE(r.stdout_overflow);
    EXPECT_EQ(r.stdout_text.size(), 5000u);
    EXPECT_EQ(r.stderr_text, "error line 0\nerror line 1\nerror line 2\nerror line 3\nerror line 4");

    // Output handed on in blocks and not kept still counts against the limit.
    ProcessOptions blocks = shell("exec cat /dev/zero");
    blocks.stdout_limit = 100000;
    blocks.keep_stdout = false;
    size_t handed = 0;
    blocks.on_stdout_data = [&](std::string_view b) { handed += b.size(); };
    r = run_process(blocks);
    EXPECT_TRUE(r.stdout_overflow);
    // The block that crosses the limit is cut, so the callback receives exactly the first 100000
    // bytes.
    EXPECT_EQ(handed, 100000u);
    EXPECT_TRUE(r.stdout_text.empty());
}

// The inner shell writes its own pid and then turns into the sleep by exec, so the number in the
// file is that of the sleeping helper.
TEST(RunProcess, AHelperThatLeftTheGroupDoesNotHoldTheRunOpen) {
    // The helper keeps both pipes open in a session of its own, out of reach
    // of the group kill; the run still ends soon after the child.
    char tmpl[] = "/tmp/vantrel-escape-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string pid_file = std::string(tmpl) + "/pid";
    auto t0 = Clock::now();
    // The child ends only once the helper is in its own session.
    ProcessResult r = run_process(shell("setsid sh -c 'echo $$ > " + pid_file + "; exec sleep 30' & while [ ! -s " +
                                        pid_file + " ]; do sleep 0.01; done; printf done"));
    EXPECT_LT(ms_since(t0), 5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "done");
    std::ifstream in(pid_file);
    pid_t helper = 0;
    // The run cannot reach the helper, so the test ends it. The check for a positive number
    // matters: kill with 0 would hit the test's own process group.
    if (in >> helper && helper > 0) ::kill(helper, SIGKILL);
    std::filesystem::remove_all(tmpl);
}

namespace {

// An error comes back as text in angle brackets, so a failed comparison shows the reason and no
// exception leaves the test.
std::string fd_target(pid_t pid, int fd) {
    std::error_code ec;
    auto t = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "<" + ec.message() + ">" : t.string();
}

} // namespace

// The pid doubles as the group id. It has to be copied before stop(), which resets it to -1; a
// second stop() must be harmless.
TEST(BackgroundChild, RunsInItsOwnGroupWithNullStreamsUntilStopped) {
    BackgroundChild c = BackgroundChild::start("/bin/sh", {"-c", "sleep 30 & sleep 30"});
    const pid_t pid = c.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid);
    for (int fd : {0, 1, 2}) EXPECT_EQ(fd_target(pid, fd), "/dev/null") << fd;
    // Both sleeps are up: the shell and its two children.
    EXPECT_TRUE(test::eventually([&] { return test::live_processes_in_group(pid) == 3; }));
    EXPECT_TRUE(c.running());
    auto t0 = Clock::now();
    c.stop();
    EXPECT_LT(ms_since(t0), test::kCancelAnswered.count());
    EXPECT_EQ(c.pid(), -1);
    EXPECT_FALSE(c.running());
    EXPECT_TRUE(test::process_group_gone(pid)) << "a helper of the child outlived it";
    c.stop(); // again: nothing to do
}

// running() speaks for the child alone, not for its group. An owner that sees false still has to
// call stop() to get rid of helpers.
TEST(BackgroundChild, HelpersDieWithTheGroupAfterTheChildEndedByItself) {
    BackgroundChild c = BackgroundChild::start("/bin/sh", {"-c", "sleep 30 & exit 0"});
    const pid_t pid = c.pid();
    EXPECT_TRUE(test::eventually([&] { return !c.running(); }));
    EXPECT_TRUE(test::group_has_live_process(pid)) << "the sleep runs on in the group";
    c.stop();
    EXPECT_TRUE(test::process_group_gone(pid));
}

// The child is tied to the thread that started it, not just to the process, so a start from a
// short-lived thread does not last. Its death does not reap it: a zombie still answers signal 0,
// so the final kill fails only after stop() has collected it.
TEST(BackgroundChild, DiesWhenItsStartingThreadEndsAndIsReapedByItsOwner) {
    BackgroundChild c;
    std::thread([&] { c = BackgroundChild::start("/bin/sleep", {"30"}); }).join();
    const pid_t pid = c.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::eventually([&] { return !c.running(); })) << "no death signal reached the child";
    c.stop();
    EXPECT_NE(::kill(pid, 0), 0) << "left unreaped";
}

TEST(BackgroundChild, DestructorStopsAndStartFailuresAreIoErrors) {
    pid_t pid = -1;
    {
        BackgroundChild c = BackgroundChild::start("/bin/sleep", {"30"});
        pid = c.pid();
        // Moving hands over the duty to stop the child. The source is left with pid -1, so its own
        // destructor has nothing to end.
        BackgroundChild moved = std::move(c);
        EXPECT_EQ(c.pid(), -1);
        EXPECT_EQ(moved.pid(), pid);
    }
    EXPECT_TRUE(test::process_group_gone(pid));
    EXPECT_NE(::kill(pid, 0), 0);
    test::TempDir d;
    EXPECT_EQ(test::error_of([&] { BackgroundChild::start(d / "missing", {}); }),
              "io error: No such file or directory (os error 2)");
}
