#pragma once
// What the benches share to measure: timing a call, the median of rounds,
// the machine's load and a process's resident memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel::bench {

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

// The middle value; of an even count the mean of the two middle ones; 0 of none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "1.00 2.00 3.00": the 1, 5 and 15 minute load averages.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The resident memory of a process in MiB: "VmRSS:" now, "VmHWM:" at its
// peak; 0 when it has none (gone, or a kernel thread).
inline double process_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    double kib = 0;
    while (in >> word)
        if (word == key) {
            in >> kib;
            break;
        }
    return kib / 1024;
}

// "<name> ours A s   bare B s   ratio A/B" of the medians of two series of
// seconds, in seconds or (unit "ms") milliseconds; name padded to `width`.
inline void print_ours_bare(const char* name, int width, const std::vector<double>& ours,
                            const std::vector<double>& bare, const std::string& unit = "s") {
    const double o = median(ours), b = median(bare), k = unit == "ms" ? 1000.0 : 1.0;
    std::printf("%-*s ours %9.3f %s   bare %9.3f %s   ratio %.3f\n", width, name, o * k, unit.c_str(), b * k,
                unit.c_str(), b > 0 ? o / b : 0);
}

} // namespace vantrel::bench
