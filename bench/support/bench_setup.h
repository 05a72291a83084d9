#pragma once
// What the benches share to get ready: ending on a step they cannot do
// without, their command line, a temporary folder, the programs on PATH and
// media made with ffmpeg.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "utils/event_sink.h"

namespace vantrel::bench {

// Ends the bench: "<bench>: <why>" on stderr, exit status 1.
[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

// A step the bench cannot do without ends it.
inline void must(bool ok, const std::string& what) {
    if (!ok) fail(what + " failed");
}

// "--runs N" (at least 1) and "--only PART" from the command line.
struct BenchArgs {
    int runs = 5;
    std::string only;
    bool wants(std::string_view part) const { return only.empty() || only == part; }
};

inline BenchArgs read_bench_args(int argc, char** argv, int runs = 5) {
    BenchArgs a;
    a.runs = runs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) a.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) a.only = argv[++i];
    }
    return a;
}

// A new folder "vantrel-<name>-XXXXXX" in the temporary folder (its real
// path), removed with all it holds when this goes.
class BenchDir {
public:
    explicit BenchDir(const std::string& name) {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("vantrel-" + name + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) fail("no temporary folder: " + std::string(std::strerror(errno)));
        path_ = std::filesystem::canonical(tmpl);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }
    const char* c_str() const { return path_.c_str(); }

private:
    std::filesystem::path path_;
};

// The program as PATH has it, when it does.
inline std::optional<std::filesystem::path> on_path(std::string_view name) {
    return sidecar::find_side_program_in_dirs(sidecar::search_path_dirs(), name, name);
}

// The side program as the app would find it outside a bundle (its override
// variable, else PATH); without it the bench ends.
inline std::filesystem::path require_on_path(const sidecar::SideProgram& p) {
    auto found = sidecar::locate_side_program(std::filesystem::path("/nonexistent"), p);
    if (!found) fail(std::string(p.program) + " must be on PATH");
    return *found;
}

struct FfmpegTools {
    std::filesystem::path ffmpeg, ffprobe;
};
inline FfmpegTools require_ffmpeg_tools() {
    return {require_on_path(sidecar::kFfmpeg), require_on_path(sidecar::kFfprobe)};
}

// Runs "ffmpeg -y -hide_banner -loglevel error <args>"; a failure ends the bench.
inline void make_media(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    if (!sidecar::run_capture(ffmpeg, all).success()) fail("could not make the media");
}

// Counts the events a service emits, as the page would have been sent them.
struct CountingSink : EventSink {
    size_t events = 0;
    void emit(const std::string&, const std::string&) override { ++events; }
};

} // namespace vantrel::bench
