// Transcription next to the bare tools doing the same work in the same run:
//   audio   extract_audio_for_asr on a generated 10-minute clip, next to bare
//           ffmpeg with the same arguments;
//   job     one whole recognition job (metadata, audio download, probe,
//           extraction, whisper-cli) sent as extract_link_copy over the
//           browser-mode socket of a real `vantrel --serve`, with the
//           stand-ins of tests/fakes for yt-dlp and whisper-cli, next to the
//           sum of bare runs of the same programs with the same arguments;
//   parser  a generated 3-hour rolling-caption WebVTT (entities in every cue)
//           read by parse_subtitle_file, next to a bare reader that cuts the
//           lines, reads each cue's two times and keeps its text without the
//           inline tags (no rolling merge, no entities).
// Runs alternate, ours then bare; medians and their ratio are printed.
//
//   transcription_bench [--runs N] [--only audio|job|parser]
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

#include "features/transcription/link_extract_service.h"
#include "features/transcription/speech_service.h"
#include "sidecar/probe.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::bench::bare_run;
using vantrel::bench::must;
using vantrel::bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

using Tools = bench::FfmpegTools;
using test::write_text;

// ---------------------------------------------------------------- audio

void bench_audio(const fs::path& dir, const Tools& t, int runs) {
    fs::create_directories(dir);
    fs::path clip = dir / "clip-10min.mp4";
    must(bare_run(t.ffmpeg,
                  {"-y",        "-hide_banner", "-loglevel", "error",
                   "-f",        "lavfi",        "-i",        "testsrc2=size=160x90:rate=5:duration=600",
                   "-f",        "lavfi",        "-i",        "sine=frequency=440:sample_rate=44100:duration=600",
                   "-c:v",      "libx264",      "-preset",   "ultrafast",
                   "-pix_fmt",  "yuv420p",      "-c:a",      "aac",
                   "-shortest", clip.string()})
             .ok,
         "making the 10-minute clip");
    sidecar::VideoProbe probe = sidecar::probe_video(clip.string(), dir);
    std::vector<double> ours, bare;
    CancelFlag cancel = make_cancel_flag();
    for (int i = 0; i < runs; ++i) {
        fs::path work = dir / "ours";
        fs::remove_all(work);
        auto t0 = Clock::now();
        fs::path wav = speech::extract_audio_for_asr(nullptr, dir, "bench", clip.string(), probe, work, cancel);
        ours.push_back(seconds_since(t0));
        must(fs::file_size(wav) > 0, "our extraction");

        fs::path bare_dir = dir / "bare";
        fs::remove_all(bare_dir);
        fs::create_directories(bare_dir);
        auto args = speech::asr_audio_args(sidecar::media_path_argument(clip.string()), (bare_dir / "a.wav").string());
        t0 = Clock::now();
        must(bare_run(t.ffmpeg, args).ok, "bare extraction");
        bare.push_back(seconds_since(t0));
    }
    bench::print_ours_bare("audio", 7, ours, bare);
}

// ---------------------------------------------------------------- job

void bench_job(const fs::path& dir, const Tools& t, int runs) {
    const fs::path fakes = fs::path(VANTREL_SOURCE_DIR) / "tests/fakes";
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fakes / "yt-dlp", bin / "yt-dlp");
    fs::create_symlink(fakes / "whisper-cli", bin / "whisper-cli");
    fs::path model = dir / "ggml-bench.bin";
    write_text(model, "model");
    write_text(bin / "yt-dlp.d/metadata/stdout", R"({"id":"bench","title":"Bench clip","duration":60})");
    must(bare_run(t.ffmpeg,
                  {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "sine=frequency=300:sample_rate=44100:duration=60", "-c:a", "aac", (dir / "file.m4a").string()})
             .ok,
         "making the audio");
    fs::create_directories(bin / "yt-dlp.d/audio");
    fs::copy_file(dir / "file.m4a", bin / "yt-dlp.d/audio/file.m4a");
    write_text(bin / "whisper-cli.d/txt", "第一句话\n第二句话\n");
    write_text(bin / "whisper-cli.d/srt",
               "1\n00:00:00,000 --> 00:00:30,000\n第一句话\n\n2\n00:00:30,000 --> 00:01:00,000\n第二句话\n");
    test::ServedHome app;
    app.start({{"VANTREL_YT_DLP", (bin / "yt-dlp").string()},
               {"VANTREL_WHISPER", (bin / "whisper-cli").string()},
               {"VANTREL_WHISPER_MODEL", model.string()},
               {"BELQUOR_ASR_RUNTIME_DIR", (dir / "asr").string()}});

    const std::string url = "https://video.example/watch?v=bench";
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        std::string call = R"({"id":)" + std::to_string(i + 1) +
                           R"(,"cmd":"extract_link_copy","args":{"request":{"job_id":"bench-)" + std::to_string(i) +
                           R"(","url":")" + url + R"(","language":"auto","force_whisper":true}}})";
        auto t0 = Clock::now();
        std::string reply = app.page->round_trip(call);
        ours.push_back(seconds_since(t0));
        must(reply.find("local_whisper") != std::string::npos, "our job: " + reply);

        // The same programs with the same arguments, one after another.
        fs::path work = dir / "bare-job";
        fs::remove_all(work);
        fs::create_directories(work);
        t0 = Clock::now();
        auto meta = link::yt_dlp_common_args();
        meta.insert(meta.end(), {"--dump-single-json", "--skip-download", url});
        must(bare_run(bin / "yt-dlp", meta).ok, "bare metadata");
        auto audio = link::yt_dlp_common_args();
        audio.insert(audio.end(), {"--format", "bestaudio/best", "--output",
                                   link::yt_dlp_output_template(work, "audio.%(ext)s"), url});
        must(bare_run(bin / "yt-dlp", audio).ok, "bare audio download");
        fs::path media = work / "audio.m4a";
        must(bare_run(t.ffprobe, sidecar::probe_audio_args(sidecar::media_path_argument(media.string()))).ok,
             "bare probe");
        fs::path wav = work / "a.wav";
        must(bare_run(t.ffmpeg, speech::asr_audio_args(sidecar::media_path_argument(media.string()), wav.string())).ok,
             "bare extraction");
        speech::WhisperRuntime rt{dir / "asr", work, bin / "whisper-cli", model, wav, work / "transcript"};
        must(bare_run(bin / "whisper-cli", speech::whisper_args(rt, "auto")).ok, "bare recognition");
        bare.push_back(seconds_since(t0));
    }
    bench::print_ours_bare("job", 7, ours, bare, "ms");
}

// ---------------------------------------------------------------- parser

std::string vtt_time(int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
    return buf;
}

// Automatic captions as a platform writes them: each line shown twice as it
// rolls up, once under the next line and once alone for 10 ms, with inline
// timing tags and entities.
std::string rolling_vtt(int64_t total_ms) {
    std::string out = "WEBVTT\nKind: captions\nLanguage: en\n\n";
    std::string prev = "";
    int k = 0;
    for (int64_t t = 0; t + 2000 <= total_ms; t += 2000, ++k) {
        std::string line = "line " + std::to_string(k) + " salt &amp; pepper &#39;quoted&#39; &#x4F60;&#22909; words";
        out += vtt_time(t) + " --> " + vtt_time(t + 2000) + " align:start position:0%\n";
        if (!prev.empty()) out += prev + "\n";
        out += "<" + vtt_time(t + 100) + "><c> " + line + "</c>\n\n";
        out += vtt_time(t + 2000) + " --> " + vtt_time(t + 2010) + " align:start position:0%\n" + line + "\n \n\n";
        prev = line;
    }
    return out;
}

// The floor of the parser: what any reader of these cues must do, without
// the rolling merge and the entity decoding. Each line is cut; a cue line's
// two times are read; the text lines under it lose their inline tags and are
// kept, one segment per cue.
struct BareCue {
    int64_t start_ms = 0, end_ms = 0;
    std::string text;
};

int64_t bare_time_ms(std::string_view t) {
    int64_t parts[4] = {0, 0, 0, 0};
    int n = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') parts[n] = parts[n] * 10 + (c - '0');
        else if ((c == ':' || c == '.' || c == ',') && n < 3) ++n;
        else break;
    }
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

std::vector<BareCue> bare_read_cues(std::string_view all) {
    std::vector<BareCue> cues;
    BareCue* cue = nullptr;
    while (!all.empty()) {
        const size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        if (const size_t arrow = line.find("-->"); arrow != std::string_view::npos) {
            cue = &cues.emplace_back();
            cue->start_ms = bare_time_ms(line.substr(0, arrow));
            std::string_view rest = line.substr(arrow + 3);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            cue->end_ms = bare_time_ms(rest);
        } else if (line.empty() || line == " ") {
            cue = nullptr;
        } else if (cue) {
            if (!cue->text.empty()) cue->text += '\n';
            bool in_tag = false;
            for (char c : line) {
                if (c == '<') in_tag = true;
                else if (c == '>') in_tag = false;
                else if (!in_tag) cue->text += c;
            }
        }
    }
    return cues;
}

void bench_parser(int runs) {
    const std::string text = rolling_vtt(3 * 3600 * 1000);
    std::vector<double> ours, bare;
    size_t segments = 0, cues = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        segments = link::parse_subtitle_file("vtt", text).size();
        ours.push_back(seconds_since(t0));
        t0 = Clock::now();
        cues = bare_read_cues(text).size();
        bare.push_back(seconds_since(t0));
    }
    std::printf("parser: %zu bytes, %zu cues, %zu segments after the rolling merge\n", text.size(), cues, segments);
    bench::print_ours_bare("parser", 7, ours, bare, "ms");
}

} // namespace

int main(int argc, char** argv) {
    const bench::BenchArgs args = bench::read_bench_args(argc, argv);
    const int runs = args.runs;
    const bench::BenchDir dir("transcription-bench");
    const Tools t = bench::require_ffmpeg_tools();
    if (args.wants("parser")) bench_parser(runs);
    if (args.wants("audio")) bench_audio(dir / "audio", t, runs);
    if (args.wants("job")) bench_job(dir / "job", t, runs);
    return 0;
}
