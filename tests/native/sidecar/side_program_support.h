#pragma once
// Side programs for tests: the real Debian ffmpeg/ffprobe, clips made with it,
// and links to the argv-logging fake for outputs the real programs can't give.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/process.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

namespace vantrel::test {

inline std::filesystem::path system_program(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p)) return p;
    }
    ADD_FAILURE() << name << " is not installed";
    return name;
}

// Runs the real ffmpeg: "-y -hide_banner -loglevel error <args> <file>".
inline std::filesystem::path make_clip(const std::filesystem::path& file, std::vector<std::string> args) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(file.string());
    sidecar::ProcessResult r = sidecar::run_capture(system_program("ffmpeg"), all);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    return file;
}

// A 160x90 clip with a sine tone; `audio` false leaves the sound out.
inline std::filesystem::path make_video_clip(const std::filesystem::path& file, double seconds = 1,
                                             const std::string& rate = "25", bool audio = true) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=s=160x90:r=" + rate + ":d=" + std::to_string(seconds)};
    if (audio) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds)});
        args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    return make_clip(file, args);
}

// A file of /proc/<pid>, or "" once the process is gone: reading one whose
// process ends meanwhile fails (ESRCH) rather than reading nothing.
inline std::string proc_text(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

// One process as /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    std::string name; // "pid (comm)"
    std::string state;
    long ppid = 0, group = 0;
    // Neither a zombie nor on its way out: no SIGKILL pending (a killed process
    // is not scheduled to exit at once on a loaded machine) and not exiting.
    bool alive = false;
};

inline std::vector<ProcessEntry> processes() {
    constexpr unsigned long kExiting = 0x4; // PF_EXITING
    std::vector<ProcessEntry> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = proc_text(e.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        ProcessEntry p;
        p.pid = pid_t(std::stol(name));
        p.name = stat.substr(0, close + 1);
        // ... ") state ppid pgrp session tty_nr tpgid flags ..."
        std::istringstream rest(stat.substr(close + 1));
        long session = 0, tty = 0, tpgid = 0;
        unsigned long flags = 0;
        rest >> p.state >> p.ppid >> p.group >> session >> tty >> tpgid >> flags;
        if (!rest) continue;
        bool kill_pending = false;
        std::istringstream status(proc_text(e.path() / "status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                kill_pending |= (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGKILL - 1)) & 1;
        p.alive = p.state != "Z" && p.state != "X" && !(flags & kExiting) && !kill_pending;
        out.push_back(std::move(p));
    }
    return out;
}

// How many processes of the group are alive (killed members that were not our
// children wait as zombies for init to reap them).
inline int live_processes_in_group(pid_t pgid) {
    int live = 0;
    for (const ProcessEntry& p : processes()) live += p.group == pgid && p.alive;
    return live;
}

inline bool group_has_live_process(pid_t pgid) { return live_processes_in_group(pgid) > 0; }

// The group is empty or dead within 10 s: a SIGKILL takes effect
// asynchronously, and slowly on a loaded machine. What a test leaves behind
// sleeps far longer.
inline ::testing::AssertionResult process_group_gone(pid_t pgid) {
    return eventually(
        [&]() -> ::testing::AssertionResult {
            const int live = live_processes_in_group(pgid);
            if (live == 0) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << live << " live in group " << pgid;
        },
        std::chrono::seconds(10));
}

// A link to tests/fakes/side_program.sh named like the program it stands for.
class FakeProgram {
public:
    FakeProgram(const std::filesystem::path& dir, const std::string& name) : path_(dir / name) {
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/fakes/side_program.sh",
                                        path_);
    }
    const std::filesystem::path& path() const { return path_; }

    // What runs answer whose arguments include `key` ("default": every other run).
    FakeProgram& answer(const std::string& key, const std::string& out, const std::string& err = "", int exit_code = 0,
                        std::optional<std::string> sleep_seconds = std::nullopt) {
        std::filesystem::path d = path_.string() + ".d/" + key;
        std::filesystem::create_directories(d);
        write_text(d / "stdout", out);
        write_text(d / "stderr", err);
        write_text(d / "exit", std::to_string(exit_code));
        if (sleep_seconds) write_text(d / "sleep", *sleep_seconds);
        return *this;
    }
    // Runs answering `key` wait until `runs` runs of the fake have started.
    FakeProgram& together(const std::string& key, int runs) {
        write_text(path_.string() + ".d/" + key + "/together", std::to_string(runs));
        return *this;
    }

    // The pid of every run so far, in the order they started.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::istringstream in(read_text(path_.string() + ".pids"));
        for (long pid; in >> pid;) out.push_back(pid_t(pid));
        return out;
    }

    // The argument lists of every run so far, in order.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out(1);
        std::istringstream in(read_text(path_.string() + ".argv"));
        for (std::string line; std::getline(in, line);) {
            if (line == "--") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

private:
    std::filesystem::path path_;
};

// What ffmpeg's "-progress pipe:1" says over a run that writes 5 s (each time
// twice, both in microseconds): a negative time first (as before the first
// frame), a time it cannot tell (N/A), and times whose milliseconds have a
// fraction.
inline constexpr const char* kSampleProgress = "frame=0\nout_time_us=-23000\nout_time_ms=-23000\nprogress=continue\n"
                                               "frame=1\nout_time_us=1500\nout_time_ms=1500\nprogress=continue\n"
                                               "frame=1\nout_time_us=N/A\nout_time_ms=N/A\nprogress=continue\n"
                                               "frame=7\nout_time_us=249600\nout_time_ms=249600\nprogress=continue\n"
                                               "frame=125\nout_time_us=5000000\nout_time_ms=5000000\nprogress=end\n";

// An ffmpeg stand-in at dir/ffmpeg that prints `progress` on its standard
// output, then copies `output` to its last argument (the file a run writes).
inline std::filesystem::path progress_ffmpeg(const std::filesystem::path& dir, const std::string& progress,
                                             const std::filesystem::path& output) {
    std::filesystem::create_directories(dir);
    write_text(dir / "progress.txt", progress);
    std::filesystem::path p = dir / "ffmpeg";
    write_text(p, "#!/bin/sh\nfor last; do :; done\ncat '" + (dir / "progress.txt").string() + "'\ncp '" +
                      output.string() + "' \"$last\"\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
}

// No override variables and a PATH of the given folders only, for one test.
struct IsolatedLookup {
    explicit IsolatedLookup(const std::string& path_value)
        : path("PATH", path_value), ffmpeg("VANTREL_FFMPEG", std::nullopt), ffprobe("VANTREL_FFPROBE", std::nullopt) {}
    ScopedEnv path, ffmpeg, ffprobe;
};

} // namespace vantrel::test
