#pragma once
// The library's test bed: the three import rows over a migrated store that
// holds the default project (four shot groups), a page stand-in that records
// every event, and small clips made with the real ffmpeg.
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/library/commands.h"
#include "features/library/library_service.h"
#include "features/project/project_service.h"
#include "sidecar/side_program_support.h"
#include "support/command_harness.h"

namespace vantrel::test {

class RecordingApp : public AppHandle {
public:
    void emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lock(mu_);
        events_.push_back({event, payload_json});
    }
    std::optional<std::string> open_path(const std::string&) override { return std::nullopt; }

    struct Event {
        std::string name;
        std::string payload;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // The payloads of "material-import-progress", parsed.
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events()) {
            EXPECT_EQ(e.name, "material-import-progress");
            out.push_back(nlohmann::json::parse(e.payload));
        }
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

inline nlohmann::json progress_event(const std::string& id, uint64_t completed, uint64_t total,
                                     const std::string& current) {
    return {{"request_id", id}, {"completed", completed}, {"total", total}, {"current_file", current}};
}

// A chain of `levels` folders of one name under root, optionally with a file
// at the bottom; made and removed relative to each parent, so it may go
// deeper than the longest path the system opens.
class FolderChain {
public:
    FolderChain(const std::filesystem::path& root, std::string name, int levels, const std::string& bottom_file = "")
        : root_(root), name_(std::move(name)), file_(bottom_file) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, name_.c_str(), 0755);
            int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            if (fd >= 0) ++made_;
        }
        if (fd >= 0 && !file_.empty()) {
            int f = ::openat(fd, file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (f >= 0) ::close(f);
        }
        if (fd >= 0) ::close(fd);
    }
    ~FolderChain() {
        std::vector<int> fds{::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (int i = 0; i < made_ && fds.back() >= 0; ++i)
            fds.push_back(::openat(fds.back(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fds.back() >= 0 && !file_.empty()) ::unlinkat(fds.back(), file_.c_str(), 0);
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i] < 0) continue;
            if (i + 1 < fds.size()) ::unlinkat(fds[i], name_.c_str(), AT_REMOVEDIR);
            ::close(fds[i]);
        }
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // root / name repeated `level` times.
    std::filesystem::path at(int level) const {
        std::filesystem::path p = root_;
        for (int i = 0; i < level; ++i) p /= name_;
        return p;
    }
    std::filesystem::path bottom_file() const { return at(made_) / file_; }

private:
    std::filesystem::path root_;
    std::string name_;
    std::string file_;
    int made_ = 0;
};

struct LibraryBed : CommandHarness {
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    TempDir media;
    records::ProjectSnapshot project;

    LibraryBed() : CommandHarness(register_library_commands) {
        project = store::load_or_create_latest_project(handle().database);
    }

    library::ImportHandle handle() const { return library::database_handle_for_import(*state); }
    const std::string& project_id() const { return project.project.id; }
    const std::string& group(size_t i) const { return project.shot_groups.at(i).id; }

    // A clip of its own content (the comment differs) at media/<name>.
    std::string clip(const std::string& name, const std::string& size = "160x90", bool audio = true) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=1"};
        if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", "-shortest"});
        args.insert(args.end(),
                    {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata", "comment=" + name});
        std::filesystem::path p = media / name;
        std::filesystem::create_directories(p.parent_path());
        make_clip(p, args);
        return p.string();
    }

    CommandReply run(const std::string& command, nlohmann::json args) { return call(command, std::move(args), app); }

    // An import that must answer; the parsed result.
    nlohmann::json import_files(const std::vector<std::string>& paths,
                                nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json args = {{"projectId", project_id()}, {"paths", paths}};
        args.update(extra);
        CommandReply r = run("import_asset_files", args);
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? nlohmann::json::parse(r.text) : nlohmann::json();
    }

    int64_t count(const std::string& sql) const {
        db::Connection c = db::open_database(handle().database);
        return c.prepare(sql).single_integer();
    }
};

// The first line of a program's standard output, trimmed at the first blank.
inline std::string first_word(const std::string& program, const std::vector<std::string>& args) {
    sidecar::ProcessResult r = sidecar::run_capture(system_program(program), args);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    return r.stdout_text.substr(0, r.stdout_text.find_first_of(" \n"));
}

inline std::string sha256sum_of(const std::string& path) { return first_word("sha256sum", {path}); }

// "WxH" of an image or a video's first stream.
inline std::string frame_size_of(const std::string& path) {
    std::string s = first_word("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=width,height", "-of", "csv=p=0:s=x", path});
    return s;
}

} // namespace vantrel::test
