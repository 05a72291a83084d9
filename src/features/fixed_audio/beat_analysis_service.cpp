/*
 * Finds the beats of a music file by decoding it with ffmpeg and feeding the samples to a spectral
 * flux detector while they arrive. The file is validated and its length probed before the decoder
 * starts; the stdout callback then turns raw bytes into floats for the detector, which finishes
 * once the process has ended well. Failures of these steps are thrown as AppError with a text of
 * the form BEAT_ERROR::code::message, so a caller can tell them apart by code.
 */
#include "features/fixed_audio/beat_analysis_service.h"

#include <exception>
#include <future>
#include <optional>

#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/input_files.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::records {
// The detection's members are written among the analysis's own.
VANTREL_RECORD_FIELDS(beat::BeatAnalysis, "BeatAnalysis") {
    using R = beat::BeatAnalysis;
    using D = beat::BeatDetection;
    return {
        field<&R::analyzer_version>("analyzer_version"),   field<&R::duration_ms>("duration_ms"),
        flat_field<&R::detection, &D::bpm>("bpm"),         flat_field<&R::detection, &D::confidence>("confidence"),
        flat_field<&R::detection, &D::beat_ms>("beat_ms"), flat_field<&R::detection, &D::downbeat_ms>("downbeat_ms"),
        flat_field<&R::detection, &D::kick_ms>("kick_ms"),
    };
}
} // namespace vantrel::records

namespace vantrel::beat {

namespace {

constexpr uint64_t kSampleRate = 16000;
// The decoder stops half a second past the longest track we take; more
// output than that means the file lied about its length.
constexpr const char* kDecodeSeconds = "1800.5";
// 1800.5 seconds of mono 16-bit samples, kept in whole numbers by counting tenths: 18005 * 16000 *
// 2 / 10 = 57616000 bytes. It must change together with kDecodeSeconds.
constexpr size_t kDecodeByteCap = size_t(18005) * kSampleRate * 2 / 10;
constexpr uint64_t kMaxSamples = kMaxTrackMs * kSampleRate / 1000;
// What is kept of ffmpeg's error output: the collector's 8000 bytes and one more line.
constexpr size_t kStderrKeep = 8000 + 8192;
constexpr size_t kErrorChars = 400;

[[noreturn]] void fail(std::string_view code, std::string_view message) {
    throw AppError::message(beat_error(code, message));
}

const char* duration_limit_message() { return "supported audio duration is 1 second to 30 minutes"; }

} // namespace

std::string beat_error(std::string_view code, std::string_view message) {
    std::string s = "BEAT_ERROR::";
    s.append(code).append("::").append(message);
    return s;
}

// Adds to what out already holds. The low byte comes first: FF 7F is 32767 and gives 1.0, while 00
// 80 is -32768 and lands just below -1. An odd last byte is ignored here, so a caller that reads
// in blocks has to carry it over.
void append_pcm_s16le(std::string_view bytes, std::vector<float>& out) {
    const size_t count = bytes.size() / 2, at = out.size();
    out.resize(at + count);
    for (size_t i = 0; i < count; ++i) {
        // The step through uint8_t stops sign extension; a low byte of FF would otherwise fill the
        // high half too.
        const auto lo = uint16_t(uint8_t(bytes[2 * i]));
        const auto hi = uint16_t(uint8_t(bytes[2 * i + 1]));
        out[at + i] = float(int16_t(uint16_t(lo | (hi << 8)))) / 32767.0f;
    }
}

std::vector<float> pcm_s16le_to_f32(std::string_view bytes) {
    std::vector<float> out;
    append_pcm_s16le(bytes, out);
    return out;
}

std::string write_beat_analysis_compact(const BeatAnalysis& a) { return records::compact_text(a); }

// One channel, 16000 Hz and signed 16-bit little endian are what append_pcm_s16le and kSampleRate
// assume, so these must change together.
std::vector<std::string> beat_decode_args(const std::string& canonical_path) {
    return {"-nostdin", "-hide_banner", "-loglevel", "error", "-i",           canonical_path,
            "-vn",      "-ac",          "1",         "-ar",   "16000",        "-f",
            "s16le",    "-acodec",      "pcm_s16le", "-t",    kDecodeSeconds, "pipe:1"};
}

BeatAnalysis analyze_music_beats(const std::string& input_path, const fs::path& root_dir) {
    fs::path canonical;
    try {
        canonical = validate_input_file(input_path, audio_extensions());
    } catch (const AppError& e) {
        fail("audio_missing", e.display());
    }
    int64_t probed = 0;
    try {
        probed = sidecar::probe_audio_duration_ms(canonical.native(), root_dir);
    } catch (const AppError& e) {
        fail("audio_invalid", e.display());
    }
    // Refuses by the probed length first, which saves decoding a track that can't be used.
    if (probed < int64_t(kMinTrackMs) || probed > int64_t(kMaxTrackMs))
        fail("duration_limit", duration_limit_message());
    const auto ffmpeg_path = sidecar::locate_side_program(root_dir, sidecar::kFfmpeg);
    if (!ffmpeg_path) fail("ffmpeg_missing", "bundled FFmpeg was not found");

    // The detector takes each block of samples as ffmpeg writes it, so the
    // spectra are made while the track is still decoding.
    SpectralFlux detector(size_t(probed) * kSampleRate / 1000 + kSampleRate);
    // A block from the pipe can end in the middle of a sample, so its last byte waits here for the
    // next one. Blocks of 5 and 3 bytes give two samples and a leftover, then the joined sample
    // and one more.
    std::optional<char> odd_byte;
    std::vector<float> block;
    std::string analysis_error;
    sidecar::ProcessOptions o;
    o.program = *ffmpeg_path;
    o.args = beat_decode_args(canonical.native());
    o.keep_stdout = false;
    o.stdout_limit = kDecodeByteCap;
    o.stderr_limit = kStderrKeep;
    // An exception from the detector is kept as text instead of passing through the process
    // runner. Later blocks are then ignored, and the error is thrown after ffmpeg has ended.
    o.on_stdout_data = [&](std::string_view bytes) {
        if (!analysis_error.empty() || bytes.empty()) return;
        block.clear();
        if (odd_byte) {
            const char pair[2] = {*odd_byte, bytes.front()};
            append_pcm_s16le(std::string_view(pair, 2), block);
            bytes.remove_prefix(1);
            odd_byte.reset();
        }
        append_pcm_s16le(bytes, block);
        if (bytes.size() % 2) odd_byte = bytes.back();
        try {
            detector.append(block.data(), block.size());
        } catch (const std::exception& e) {
            analysis_error = e.what();
        }
    };
    sidecar::ProcessResult r;
    try {
        r = sidecar::run_process(o);
    } catch (const AppError& e) {
        fail("decode_failed", e.detail());
    }
    // Asked before success, so that hitting the byte cap is reported as a length problem and not
    // as a failed decode.
    if (r.stdout_overflow) fail("duration_limit", duration_limit_message());
    if (!r.success()) {
        // Without any error output the signal number is all there is to report; otherwise ffmpeg's
        // own text is used, made valid UTF-8 before it is shortened.
        if (r.signal != 0 && r.stderr_text.empty())
            fail("decode_failed", "ffmpeg was ended by signal " + std::to_string(r.signal));
        const std::string text = to_valid_utf8(r.stderr_text);
        fail("decode_failed", utf8_prefix(text, kErrorChars));
    }
    // Catches output that is over the length limit but still within the decoder's extra half
    // second, which the byte cap lets through.
    if (detector.size() > kMaxSamples) fail("duration_limit", duration_limit_message());
    if (!analysis_error.empty()) fail("analysis_failed", analysis_error);

    const auto duration = uint64_t(probed);
    BeatAnalysis out;
    out.duration_ms = duration;
    // get() waits for the thread, so the captured references stay valid, and it rethrows the
    // thread's exception here, where the catch can give it a code.
    try {
        // What is left is pure CPU work: a thread of its own, not a task worker.
        out.detection = std::async(std::launch::async, [&] { return detector.finish(duration); }).get();
    } catch (const std::exception& e) {
        fail("analysis_failed", e.what());
    }
    return out;
}

} // namespace vantrel::beat
