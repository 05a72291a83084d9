// Beat analysis of a 180-s track made here (kick every 0.5 s, an off-beat
// tone, a drone), as WAV and as MP3:
//   analyze_music_beats whole (input check, duration probe, decode to 16 kHz
//   mono, detector) next to bare ffprobe + ffmpeg run with the same arguments
//   (posix_spawn, both pipes read to their end, waitpid);
//   the whole command next to `aubio beat` and `aubiotrack` when they are
//   installed: they decode and detect too, so they stand next to
//   analyze_music_beats whole, not its detector; the detector
//   (analyze_beats on the decoded samples) is shown alone.
// Interleaved rounds, medians. Arguments: the number of rounds (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "features/fixed_audio/beat_analysis_service.h"
#include "features/fixed_audio/beat_dsp.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::beat;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bench::FfmpegTools tools = bench::require_ffmpeg_tools();
    auto make = [&](const std::vector<std::string>& args) { bench::make_media(tools.ffmpeg, args); };
    const bench::BenchDir dir("beat-bench");
    const auto aubio = bench::on_path("aubio");
    const auto aubiotrack = bench::on_path("aubiotrack");

    std::printf("making the media in %s...\n", dir.c_str());
    const std::string track = "aevalsrc=0.8*sin(2*PI*55*t)*exp(-25*mod(t\\,0.5))"
                              "+0.25*sin(2*PI*880*t)*exp(-12*mod(t+0.25\\,0.5))+0.05*sin(2*PI*220*t):s=44100:d=180";
    const fs::path wav = dir / "track.wav", mp3 = dir / "track.mp3";
    make({"-f", "lavfi", "-i", track, wav.native()});
    make({"-i", wav.native(), "-c:a", "libmp3lame", "-b:a", "192k", mp3.native()});

    std::printf("%d interleaved rounds, medians (load average %s):\n", rounds, bench::load_average().c_str());
    for (const fs::path& file : {wav, mp3}) {
        const std::string canonical = fs::canonical(file).native();
        const BeatAnalysis first = analyze_music_beats(file.native(), dir);
        std::printf("%s: %.1f BPM, %zu beats, %zu kicks, confidence %.3f\n", file.filename().c_str(),
                    first.detection.bpm, first.detection.beat_ms.size(), first.detection.kick_ms.size(),
                    first.detection.confidence);
        const auto decoded = sidecar::run_capture(tools.ffmpeg, beat_decode_args(canonical));
        const std::vector<float> samples = pcm_s16le_to_f32(decoded.stdout_text);

        std::vector<double> whole, bare, detector, aubio_beat, aubio_track;
        for (int i = 0; i < rounds; ++i) {
            whole.push_back(bench::timed_ms([&] { analyze_music_beats(file.native(), dir); }));
            bare.push_back(bench::timed_ms([&] {
                bench::bare_run(tools.ffprobe, sidecar::probe_audio_args(canonical));
                bench::bare_run(tools.ffmpeg, beat_decode_args(canonical));
            }));
            detector.push_back(bench::timed_ms([&] {
                if (analyze_beats(samples, first.duration_ms) != first.detection) std::exit(3);
            }));
            if (aubio) aubio_beat.push_back(bench::timed_ms([&] { bench::bare_run(*aubio, {"beat", canonical}); }));
            if (aubiotrack)
                aubio_track.push_back(bench::timed_ms([&] { bench::bare_run(*aubiotrack, {"-i", canonical}); }));
        }
        const double w = bench::median(whole), b = bench::median(bare), d = bench::median(detector);
        std::printf("  %-34s ours %8.1f ms   bare probe + decode %8.1f ms   ratio %.3f (target <= 1.25)\n",
                    "analyze_music_beats", w, b, w / b);
        std::printf("  %-34s ours %8.1f ms\n", "analyze_beats alone", d);
        if (aubio) {
            const double a = bench::median(aubio_beat);
            std::printf("  %-34s      %8.1f ms   analyze_music_beats %.2fx faster\n", "aubio beat", a, a / w);
        }
        if (aubiotrack) {
            const double a = bench::median(aubio_track);
            std::printf("  %-34s      %8.1f ms   analyze_music_beats %.2fx faster\n", "aubiotrack", a, a / w);
        }
        if (!aubio && !aubiotrack) std::printf("  aubio is not installed (Debian aubio-tools): no comparison\n");
    }
    return 0;
}
