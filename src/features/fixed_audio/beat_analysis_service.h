#pragma once
// Reading one music track for the beat editor: its probed length, then the
// whole track decoded by ffmpeg to 16 kHz mono PCM and handed to the detector.
// Failures are coded texts "BEAT_ERROR::<code>::<message>".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "features/fixed_audio/beat_dsp.h"
#include "records/record_engine.h"

namespace vantrel::beat {

struct BeatAnalysis {
    uint32_t analyzer_version = 1;
    uint64_t duration_ms = 0;
    BeatDetection detection;
};

inline constexpr uint64_t kMinTrackMs = 1000;
inline constexpr uint64_t kMaxTrackMs = 1800000;

std::string beat_error(std::string_view code, std::string_view message);

// Little-endian 16-bit pairs over 32767 in float; a trailing odd byte is dropped.
std::vector<float> pcm_s16le_to_f32(std::string_view bytes);
// The same, appended to out (an odd last byte is left out).
void append_pcm_s16le(std::string_view bytes, std::vector<float>& out);

// Keys in the order analyzer_version, duration_ms, bpm, confidence, beat_ms,
// downbeat_ms, kick_ms.
std::string write_beat_analysis_compact(const BeatAnalysis& a);

// The decoder's arguments after the program, for the canonical path.
std::vector<std::string> beat_decode_args(const std::string& canonical_path);

// The whole command; throws AppError (message) with a coded text.
BeatAnalysis analyze_music_beats(const std::string& input_path, const std::filesystem::path& root_dir);

} // namespace vantrel::beat

namespace vantrel::records {
VANTREL_RECORD_TABLE(beat::BeatAnalysis)
} // namespace vantrel::records
