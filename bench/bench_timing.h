#pragma once
// What the benches that time side programs share: making their media with
// ffmpeg, timing a call, the median of rounds and the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "sidecar/locator.h"
#include "sidecar/process.h"

namespace vantrel::bench {

// Runs "ffmpeg -y -hide_banner -loglevel error <args>"; a failure ends the bench.
inline void make_media(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args, const char* bench) {
    std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    if (!ffmpeg::run_capture(ffmpeg, all).success()) {
        std::fprintf(stderr, "%s: could not make the media\n", bench);
        std::exit(1);
    }
}

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double timed_ms(const std::function<void()>& f) {
    auto t = std::chrono::steady_clock::now();
    f();
    return ms_since(t);
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A step the bench cannot do without ends it.
inline void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what.c_str());
        std::exit(1);
    }
}

// The side program as PATH has it; without it the bench ends.
inline std::filesystem::path require_on_path(const ffmpeg::SideProgram& p, const char* bench) {
    auto found = ffmpeg::locate_side_program(std::filesystem::path("/nonexistent"), p);
    if (!found) {
        std::fprintf(stderr, "%s: %s must be on PATH\n", bench, p.program);
        std::exit(1);
    }
    return *found;
}

// "--runs N" (at least 1) and "--only PART" from the command line.
struct BenchArgs {
    int runs = 5;
    std::string only;
    bool wants(std::string_view part) const { return only.empty() || only == part; }
};

inline BenchArgs read_bench_args(int argc, char** argv) {
    BenchArgs a;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) a.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) a.only = argv[++i];
    }
    return a;
}

// A new folder "vantrel-<name>-XXXXXX" in the temporary folder.
inline std::filesystem::path make_bench_dir(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("vantrel-" + name + "-XXXXXX")).string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
}

// "1.00 2.00 3.00": the 1, 5 and 15 minute load averages.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace vantrel::bench
