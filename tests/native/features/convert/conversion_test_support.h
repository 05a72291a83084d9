#pragma once
// For the conversion tools' tests: an event sink that keeps what it is told,
// and a wrapper ffmpeg that does something before the real one runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sidecar/side_program_support.h"
#include "support/errors.h"
#include "utils/event_sink.h"

namespace vantrel::test {

class RecordingSink : public EventSink {
public:
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, nlohmann::json::parse(payload), payload});
    }
    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string text; // as sent
    };
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<nlohmann::json> payloads(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const Event& e : events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// progress, out_time_ms and message of the progress events a tool job sends
// (GIF, watermark); progress near enough, the rest exactly.
struct ProgressStep {
    double progress;
    int64_t out_time_ms;
    std::string message;
};
inline void expect_progress_steps(const std::vector<nlohmann::json>& events, const std::vector<ProgressStep>& want) {
    ASSERT_EQ(events.size(), want.size()) << nlohmann::json(events).dump();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(events[i]["progress"].get<double>(), want[i].progress, 1e-9) << "event " << i;
        EXPECT_EQ(events[i]["out_time_ms"], want[i].out_time_ms) << "event " << i;
        EXPECT_EQ(events[i]["message"], want[i].message) << "event " << i;
    }
}

// An executable script at dir/name: `before` (shell lines), then the real
// ffmpeg with the same arguments.
inline std::filesystem::path wrapped_ffmpeg(const std::filesystem::path& dir, const std::string& before,
                                            const std::string& name = "ffmpeg") {
    std::filesystem::path p = dir / name;
    write_text(p, "#!/bin/sh\n" + before + "\nexec " + system_program("ffmpeg").string() + " \"$@\"\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// A tool's output folder that refuses writes, and an ffmpeg that must not
// run. What a run fails with is read with the folder locked; it is writable
// again after.
struct LockedOutputFolder {
    std::filesystem::path dir;
    FakeProgram ffmpeg;
    ScopedEnv env;
    LockedOutputFolder(const std::filesystem::path& output, const std::filesystem::path& bin)
        : dir(output), ffmpeg(bin, "ffmpeg"), env("VANTREL_FFMPEG", ffmpeg.path().string()) {
        ffmpeg.answer("default", "", "must not run", 1);
        std::filesystem::create_directories(dir);
    }
    std::string error_of(const std::function<void()>& run) {
        namespace fs = std::filesystem;
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        std::string err = test::error_of(run);
        fs::permissions(dir, fs::perms::owner_all);
        return err;
    }
};

// ffprobe's answer for one stream entry of a file ("width", "nb_read_frames", ...).
inline std::string probe_entry(const std::filesystem::path& file, const std::string& entry, bool count_frames = false) {
    std::vector<std::string> args = {"-v", "error"};
    if (count_frames) args.push_back("-count_frames");
    args.insert(args.end(), {"-select_streams", "v:0", "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1",
                             file.string()});
    auto r = sidecar::run_capture(system_program("ffprobe"), args);
    std::string out = r.stdout_text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline double media_seconds(const std::filesystem::path& file) {
    auto r = sidecar::run_capture(system_program("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                              "default=nw=1:nk=1", file.string()});
    return std::atof(r.stdout_text.c_str());
}

} // namespace vantrel::test
