// The application killed while its queue renders: nothing it started lives
// on, and the next start takes the cut-off job up again.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "sidecar/side_program_support.h"
#include "support/eventually.h"
#include "support/served_app.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Live processes whose command line names something under `dir`.
int live_processes_using(const fs::path& dir) {
    int n = 0;
    for (const test::ProcessEntry& p : test::processes()) {
        // A process that has ended can stay listed until its parent collects it, so entries that
        // are not alive must not count.
        if (!p.alive) continue;
        std::string cmdline = test::proc_text(fs::path("/proc") / std::to_string(p.pid) / "cmdline");
        // The folder in the command line ties the process to this test's home, so an ffmpeg of
        // another test is not counted. The comparison adds 0 or 1.
        n += cmdline.find(dir.string()) != std::string::npos && p.name.find("(ffmpeg)") != std::string::npos;
    }
    return n;
}

struct ServedQueue : test::ServedHome {
    // A refused call is reported with its whole reply and gives null. A later .at() on that null
    // throws, so the test does not run on with missing data.
    json ok(const std::string& cmd, json args = json::object()) {
        json r = page->call(cmd, std::move(args));
        EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
        return r.value("ok", json());
    }
    fs::path renders_dir() const {
        // Searches for temp/renders instead of assuming the folders above it. The application must
        // have started once, or the result is an empty path.
        for (const auto& e : fs::recursive_directory_iterator(home / "local"))
            if (e.path().filename() == "renders" && e.path().parent_path().filename() == "temp") return e.path();
        return {};
    }
};

TEST(QueueRestart, AKilledRunLeavesNoRenderAndItsJobIsTakenUpAgain) {
    ServedQueue q;
    // Sixty seconds at 25 frames a second are 1500 frames, which gives the test time to catch the
    // render at work. The clip lies in the home folder, whose path live_processes_using looks for.
    fs::path clip = test::make_clip(q.home / "long.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=60", "-c:v",
                                                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    q.start();
    json project = q.ok("bootstrap_project");
    std::string pid = project.at("project").at("id");
    json group = project.at("shot_groups").at(0);
    json imported =
        q.ok("import_asset_files", {{"projectId", pid}, {"paths", {clip.string()}}, {"shotGroupId", group.at("id")}});
    json asset = imported.at("imported").at(0);
    // Confirming takes only plans that are selected and whose rule check passed, so both members
    // matter here.
    json plan = {{"id", "plan-1"},
                 {"project_id", pid},
                 {"sequence_number", 1},
                 {"shots",
                  {{{"shot_group_id", group.at("id")},
                    {"shot_group_name", group.at("name")},
                    {"asset_id", asset.at("id")},
                    {"asset_name", asset.at("name")}}}},
                 {"title", ""},
                 {"music_asset_id", nullptr},
                 {"music_name", ""},
                 {"signature", "sig-1"},
                 {"rule_check_status", "passed"},
                 {"rule_check_messages", json::array()},
                 {"locked", false},
                 {"selected", true},
                 {"created_at", "t"},
                 {"updated_at", "t"}};
    // Fetched again because the first reply predates the import; saving that one would hand back a
    // project without the new asset.
    project = q.ok("bootstrap_project");
    project["combination_plans"] = {plan};
    q.ok("save_project", {{"snapshot", project}});
    ASSERT_EQ(q.ok("confirm_combination_plans_to_queue", {{"projectId", pid}}), 1);

    // Sent without waiting, since the reply is the summary that comes when the run is over.
    q.page->send("render_pending_jobs", {{"projectId", pid}});
    ASSERT_TRUE(test::eventually(
        [&] {
            json jobs = q.ok("list_render_jobs", {{"projectId", pid}});
            // The status alone is not enough: it could change before ffmpeg is up, and killing the
            // application then would prove nothing about its children.
            return jobs.at(0).at("status") == "rendering" && live_processes_using(q.home.path()) > 0;
        },
        30s));
    ::kill(q.app->pid(), SIGKILL); // the application alone: what it started must end with it
    // Polled, because a child's end may follow its parent's by a moment.
    EXPECT_TRUE(test::eventually([&] { return live_processes_using(q.home.path()) == 0; }, 20s))
        << "an ffmpeg outlived the app";
    q.page.reset();
    q.app.reset();

    q.start();
    json jobs = q.ok("list_render_jobs", {{"projectId", pid}});
    // Starting the application was enough to change the status and reset the progress; no command
    // asked for it.
    EXPECT_EQ(jobs.at(0).at("status"), "interrupted");
    EXPECT_EQ(jobs.at(0).at("progress"), 0.0);
    size_t left = 0;
    for (auto it = fs::directory_iterator(q.renders_dir()); it != fs::directory_iterator(); ++it) ++left;
    EXPECT_EQ(left, 0u) << "the cut-off render's temporary file is gone";

    // This time the call waits for the summary. The interrupted job is rendered without a
    // retry_render_job before it.
    json summary = q.ok("render_pending_jobs", {{"projectId", pid}});
    EXPECT_EQ(summary.at("completed"), 1) << summary.dump();
    EXPECT_EQ(q.ok("list_render_jobs", {{"projectId", pid}}).at(0).at("status"), "completed");
}

} // namespace
} // namespace vantrel
