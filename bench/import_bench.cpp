// Importing 50 freshly made clips through import_video_files into a fresh
// migrated store, next to the bare work no import can avoid for the same
// files: one ffprobe run with the probe's arguments and one thumbnail ffmpeg
// run with the thumbnail's arguments, each started with posix_spawn, its
// output read to the end and waited for, and SHA-256 of the same bytes
// in this process through OpenSSL's EVP calls on 64 KiB reads (the speed no
// hashing of ours can beat). A sha256sum run per file is timed beside it for
// reference only. Rounds alternate which side goes first so drift in the
// machine's load falls on both alike.
//
//   build/bench/import_bench [rounds=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "database/migrations.h"
#include "features/library/library_service.h"
#include "features/project/project_service.h"
#include "sidecar/probe.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "utils/hash.h"
#include "utils/uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr int kClips = 50;

using bench::fail;
using bench::median;
using bench::ms_since;

// Five kinds of clip (sizes, rates, with and without sound), each copied
// into ten files whose bytes differ only in a comment, so every file is new
// content to the library.
struct Corpus {
    bench::BenchDir dir{"import-bench"};
    fs::path ffmpeg = bench::require_on_path(sidecar::kFfmpeg), ffprobe = bench::require_on_path(sidecar::kFfprobe);
    fs::path sha256sum;
    std::vector<std::string> files;
    uint64_t bytes = 0;

    Corpus() {
        auto sum = bench::on_path("sha256sum");
        if (!sum) fail("sha256sum must be on PATH");
        sha256sum = *sum;

        const std::vector<std::vector<std::string>> kinds = {
            {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=3", "-f", "lavfi", "-i", "sine=f=440:d=3", "-c:a", "aac"},
            {"-f", "lavfi", "-i", "testsrc2=s=720x1280:r=30:d=3", "-f", "lavfi", "-i", "sine=f=330:d=3", "-c:a", "aac"},
            {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=2"},
            {"-f", "lavfi", "-i", "testsrc2=s=720x720:r=24:d=4", "-f", "lavfi", "-i", "sine=f=220:d=4", "-c:a", "aac"},
            {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30000/1001:d=5"},
        };
        fs::create_directories(dir / "kinds");
        fs::create_directories(dir / "clips");
        std::vector<fs::path> made;
        for (size_t k = 0; k < kinds.size(); ++k) {
            std::vector<std::string> args = kinds[k];
            made.push_back(dir / "kinds" / ("kind" + std::to_string(k) + ".mp4"));
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-shortest",
                                     made.back().string()});
            bench::make_media(ffmpeg, args);
        }
        for (int i = 0; i < kClips; ++i) {
            fs::path f = dir / "clips" / ("clip " + std::to_string(i) + ".mp4");
            bench::make_media(ffmpeg, {"-i", made[size_t(i) % made.size()].string(), "-c", "copy", "-metadata",
                                       "comment=clip " + std::to_string(i), f.string()});
            files.push_back(f.string());
            bytes += fs::file_size(f);
        }
    }
};

class QuietApp : public EventSink {
public:
    void emit(const std::string&, const std::string& payload) override { events += payload.empty() ? 0 : 1; }
    size_t events = 0;
};

// One import of all clips into a store of its own; the store is made and
// migrated before the clock starts.
double timed_import(const Corpus& c, int round) {
    fs::path base = c.dir / ("import-" + std::to_string(round));
    library::ImportHandle h{db::database_paths(base / "data/app.db"), base, base / "cache/thumbnails"};
    run_migrations(h.database.database_path, h.database.backups_dir);
    std::string project_id = store::load_or_create_latest_project(h.database).project.id;
    QuietApp app;
    records::ProgressEmitter progress = records::progress_emitter(&app, std::string("bench"));

    auto t = Clock::now();
    library::AssetImportResult r = library::import_video_files(h, project_id, c.files, std::nullopt, progress);
    double ms = ms_since(t);

    if (r.imported.size() != size_t(kClips) || !r.failed.empty() || !r.warnings.empty()) {
        std::string why = r.failed.empty() ? (r.warnings.empty() ? "" : r.warnings[0]) : r.failed[0].reason;
        fail("the import did not take every clip cleanly: " + why);
    }
    if (app.events != size_t(kClips) + 1) fail("wrong number of progress events");
    return ms;
}

// The least a caller can do to hash a file: read it in 64 KiB blocks (the
// fastest size here: they stay in the CPU cache) into
// one EVP SHA-256 context.
void bare_sha256(const std::string& path) {
    static std::vector<unsigned char> buf(64 << 10);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) != 0;) {
        if (n < 0) fail("cannot read " + path);
        EVP_DigestUpdate(ctx, buf.data(), size_t(n));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    if (len != 32) fail("bad digest");
}

struct Bare {
    double probe = 0, thumbnail = 0, hash = 0;
    double sha256sum = 0; // beside the total, not in it
    double total() const { return probe + thumbnail + hash; }
};

// Hashing alone: sha256_file and the bare loop over the same files back to
// back, in turn first, for the speed of each without the programs between.
struct Hashing {
    double ours = 0, bare = 0;
};
Hashing timed_hashing(const Corpus& c, int round) {
    Hashing h;
    for (int side = 0; side < 2; ++side) {
        bool ours = (side + round) % 2 == 0;
        auto t = Clock::now();
        for (const auto& f : c.files) {
            if (ours && sha256_file(f).size() != 64) fail("bad digest");
            if (!ours) bare_sha256(f);
        }
        (ours ? h.ours : h.bare) = ms_since(t);
    }
    return h;
}

// The same work per file, in the import's order, each timed; then the
// sha256sum runs.
Bare timed_bare(const Corpus& c, int round) {
    fs::path thumbs = c.dir / ("bare-" + std::to_string(round)) / "thumbnails";
    fs::create_directories(thumbs);
    std::vector<fs::path> targets;
    for (int i = 0; i < kClips; ++i) targets.push_back(thumbs / (new_uuid_v4() + ".jpg"));

    Bare b;
    for (int i = 0; i < kClips; ++i) {
        const std::string& f = c.files[size_t(i)];
        auto t = Clock::now();
        bare_sha256(f);
        b.hash += ms_since(t);
        t = Clock::now();
        if (!bench::bare_run(c.ffprobe, sidecar::probe_video_args(f)).ok) fail("ffprobe failed");
        b.probe += ms_since(t);
        t = Clock::now();
        if (!bench::bare_run(c.ffmpeg, library::thumbnail_args(f, targets[size_t(i)], true)).ok) fail("ffmpeg failed");
        b.thumbnail += ms_since(t);
    }
    auto t = Clock::now();
    for (const auto& f : c.files)
        if (!bench::bare_run(c.sha256sum, {f}).ok) fail("sha256sum failed");
    b.sha256sum = ms_since(t);
    return b;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) fail("rounds must be at least 1");

    std::printf("making %d clips...\n", kClips);
    Corpus c;
    std::printf("%d clips, %.1f MiB in %s\n\n", kClips, double(c.bytes) / (1024.0 * 1024.0), c.dir.c_str());
    std::printf("%-6s %12s %12s %10s %10s %10s %8s %10s\n", "round", "import ms", "bare ms", "ffprobe", "thumbnail",
                "sha256", "ratio", "sha256sum");

    std::vector<double> imports, bares, ratios, hashing, bare_hashing, sums;
    for (int r = 0; r < rounds; ++r) {
        double import_ms = 0;
        Bare bare;
        if (r % 2 == 0) {
            import_ms = timed_import(c, r);
            bare = timed_bare(c, r);
        } else {
            bare = timed_bare(c, r);
            import_ms = timed_import(c, r);
        }
        Hashing h = timed_hashing(c, r);
        hashing.push_back(h.ours);
        bare_hashing.push_back(h.bare);
        sums.push_back(bare.sha256sum);
        imports.push_back(import_ms);
        bares.push_back(bare.total());
        ratios.push_back(import_ms / bare.total());
        std::printf("%-6d %12.1f %12.1f %10.1f %10.1f %10.1f %8.3f %10.1f\n", r + 1, import_ms, bare.total(),
                    bare.probe, bare.thumbnail, bare.hash, ratios.back(), bare.sha256sum);
    }
    auto mib_per_s = [&](double ms) { return double(c.bytes) / (1024.0 * 1024.0) / (ms / 1000.0); };
    std::printf("\nmedian: import %.1f ms, bare ffprobe + thumbnail ffmpeg + in-process SHA-256 %.1f ms, ratio %.3f "
                "(target <= 1.100)\n",
                median(imports), median(bares), median(ratios));
    std::printf("hashing alone: sha256_file %.1f ms (%.1f MiB/s), bare EVP %.1f ms (%.1f MiB/s), "
                "sha256sum runs %.1f ms\n",
                median(hashing), mib_per_s(median(hashing)), median(bare_hashing), mib_per_s(median(bare_hashing)),
                median(sums));
    return 0;
}
