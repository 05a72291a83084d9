// A queue run of 8 confirmed plans (3 shot groups of a fixed 3 s, two of them
// joined by a dissolve, over 6 generated 1080x1920 clips with sound) through
// run_render_queue, next to the bare side programs the queue must run for
// the same plans, one after another: the ffmpeg render with the argument
// list build_render_command gives, the ffprobe check of the result and the
// key-frame pass of the fingerprints, each started with posix_spawn, its
// output read to the end and waited for. Rounds alternate which side goes
// first, and each round confirms the plans into a queue emptied of the last
// round's jobs, outputs and fingerprints.
//
//   build/bench/queue_bench [rounds=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "bare_run.h"
#include "database/migrations.h"
#include "ffmpeg/locator.h"
#include "ffmpeg/probe.h"
#include "services/library_service.h"
#include "services/project_service.h"
#include "services/queue_fingerprints.h"
#include "services/queue_service.h"
#include "services/render_plan.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "queue_bench: %s\n", what.c_str());
    std::exit(1);
}

using bench::ms_since;

fs::path require(const ffmpeg::SideProgram& p) { return bench::require_on_path(p, "queue_bench"); }

struct Fixture {
    fs::path dir;
    fs::path ffmpeg = require(ffmpeg::kFfmpeg), ffprobe = require(ffmpeg::kFfprobe);
    AppState state;
    db::DatabaseHandle handle;
    records::ProjectSnapshot snapshot;

    Fixture() {
        char tmpl[] = "/tmp/vantrel-queue-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) fail("no temporary folder");
        dir = tmpl;
        state = make_app_state(derive_app_paths(dir / "root", false), std::nullopt);
        create_app_folders(state.paths);
        run_migrations(state.paths.database_path, state.paths.backups_dir);
        handle = queue::database_handle_for_queue(state);
        snapshot = store::load_or_create_latest_project(handle);

        const char* sources[] = {"testsrc2", "testsrc", "smptebars", "rgbtestsrc", "smptehdbars", "pal100bars"};
        fs::create_directories(dir / "clips");
        for (int i = 0; i < 6; ++i) {
            fs::path clip = dir / "clips" / ("clip" + std::to_string(i) + ".mp4");
            std::string d = "4";
            std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                             std::string(sources[i]) + "=s=1080x1920:r=30:d=" + d, "-f", "lavfi",
                                             "-i", "sine=f=" + std::to_string(300 + 50 * i) + ":d=" + d, "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                             "-shortest", clip.string()};
            if (!bench::bare_run(ffmpeg, args).ok) fail("making a clip failed");
            auto r = library::import_video_files(library::database_handle_for_import(state), snapshot.project.id,
                                                 {clip.string()}, snapshot.shot_groups[size_t(i / 2)].id, {});
            if (r.imported.size() != 1) fail("importing a clip failed");
        }
        snapshot = store::reload_project_snapshot(handle, snapshot.project.id);
        for (size_t g = 0; g < snapshot.shot_groups.size(); ++g) {
            records::ShotGroup& group = snapshot.shot_groups[g];
            group.enabled = g < 3;
            if (!group.enabled) continue;
            group.shot_duration_enabled = true;
            group.shot_duration_ms = 3000;
            group.transition_type = g == 1 || g == 2 ? "dissolve" : "none";
            group.transition_duration_ms = 400;
        }
        // One material of each group's two per plan: all 8 combinations.
        snapshot.combination_plans.clear();
        for (int n = 0; n < 8; ++n) {
            records::CombinationPlanItem p;
            p.id = "plan-" + std::to_string(n);
            p.project_id = snapshot.project.id;
            p.sequence_number = n + 1;
            p.signature = "bench-signature-" + std::to_string(n);
            p.rule_check_status = "passed";
            p.selected = true;
            p.created_at = p.updated_at = "2025-01-01T00:00:00Z";
            for (size_t g = 0; g < 3; ++g) {
                const records::ShotGroup& group = snapshot.shot_groups[g];
                const std::string& asset_id = material_of(group.id, (n >> g) & 1);
                records::CombinationPlanShot s;
                s.shot_group_id = group.id;
                s.shot_group_name = group.name;
                s.asset_id = asset_id;
                for (const auto& a : snapshot.assets)
                    if (a.id == asset_id) s.asset_name = a.name;
                p.shots.push_back(s);
            }
            snapshot.combination_plans.push_back(p);
        }
        snapshot = store::save_project_snapshot(handle, snapshot);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    const std::string& material_of(const std::string& group_id, int which) const {
        int seen = 0;
        for (const auto& l : snapshot.shot_asset_links)
            if (l.shot_group_id == group_id && seen++ == which) return l.asset_id;
        fail("a shot group lacks its materials");
    }

    // The last round's jobs, combinations, outputs and fingerprints gone; the plans confirmed again.
    void fresh_queue() {
        db::Connection c = db::open_database(handle);
        c.exec("DELETE FROM render_jobs; DELETE FROM combinations; DELETE FROM export_records; "
               "DELETE FROM duplicate_candidates; DELETE FROM keyframe_hashes;");
        std::error_code ec;
        fs::remove_all(state.paths.projects_dir, ec);
        if (queue::enqueue_confirmed_plans(handle, snapshot.project.id) != 8) fail("confirming failed");
    }
};

double timed_queue(Fixture& f) {
    f.fresh_queue();
    auto t = Clock::now();
    records::RenderQueueSummary s = queue::run_render_queue(f.state.root_dir, f.handle, f.state, f.snapshot.project.id);
    double ms = ms_since(t);
    if (s.completed != 8) fail("the queue completed " + std::to_string(s.completed) + " of 8");
    return ms;
}

struct Bare {
    double render = 0, probe = 0, keyframes = 0;
    double total() const { return render + probe + keyframes; }
};

Bare timed_bare(Fixture& f, int round) {
    Bare b;
    fs::path out_dir = f.dir / ("bare-" + std::to_string(round));
    fs::create_directories(out_dir);
    for (const auto& plan : f.snapshot.combination_plans) {
        fs::path out = out_dir / (plan.id + ".mp4");
        render::RenderCommand cmd =
            render::build_render_command(f.snapshot, plan, out.string(), render::kSoftwareEncoder, render::RenderMode::Final);
        auto t = Clock::now();
        if (!bench::bare_run(f.ffmpeg, cmd.args).ok) fail("a bare render failed");
        b.render += ms_since(t);
        t = Clock::now();
        if (!bench::bare_run(f.ffprobe, ffmpeg::probe_video_args(out.string())).ok) fail("a bare probe failed");
        b.probe += ms_since(t);
        t = Clock::now();
        if (bench::bare_run(f.ffmpeg, queue::keyframe_pass_args(out)).out.size() < 64) fail("no key frame");
        b.keyframes += ms_since(t);
    }
    fs::remove_all(out_dir);
    return b;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) fail("rounds must be at least 1");
    std::printf("making 6 clips of 1080x1920 and 8 plans...\n");
    Fixture f;
    std::printf("%-6s %12s %12s %12s %10s %10s %8s %8s\n", "round", "queue ms", "bare ms", "renders", "ffprobe",
                "keyframes", "ratio", "/renders");
    std::vector<double> ours, bares, renders, ratios, render_ratios;
    for (int r = 0; r < rounds; ++r) {
        double q = 0;
        Bare b;
        if (r % 2 == 0) {
            q = timed_queue(f);
            b = timed_bare(f, r);
        } else {
            b = timed_bare(f, r);
            q = timed_queue(f);
        }
        ours.push_back(q);
        bares.push_back(b.total());
        renders.push_back(b.render);
        ratios.push_back(q / b.total());
        render_ratios.push_back(q / b.render);
        std::printf("%-6d %12.1f %12.1f %12.1f %10.1f %10.1f %8.3f %8.3f\n", r + 1, q, b.total(), b.render, b.probe,
                    b.keyframes, ratios.back(), render_ratios.back());
    }
    std::printf("\nmedian: queue %.1f ms, bare render + ffprobe + key-frame pass %.1f ms, ratio %.3f (target <= 1.050); "
                "bare renders alone %.1f ms, ratio %.3f\n",
                median(ours), median(bares), median(ratios), median(renders), median(render_ratios));
    return 0;
}
