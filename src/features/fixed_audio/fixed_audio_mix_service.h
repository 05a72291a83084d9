#pragma once
// Fixed-audio and beat renders: the coded errors, the registry of running
// jobs, progress events, and the checks and names a render starts with.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "records/fixed_audio_requests.h"
#include "records/import_progress.h"
#include "utils/app_error.h"
#include "utils/event_sink.h"

namespace vantrel::fixed_audio {

// "FIXED_AUDIO_ERROR::<code>::<message>", the message trimmed and cut to 1600 characters.
std::string fixed_audio_error_text(std::string_view code, std::string_view message);
AppError fixed_audio_error(std::string_view code, std::string_view message);

// The job's entry in the app's fixed-audio registry, or request_invalid "job is already running".
RegisteredJob register_fixed_audio_job(const AppState& state, const std::string& job_id);
bool cancel_fixed_audio_job(const AppState& state, const std::string& job_id);

std::string write_fixed_audio_progress(const std::string& job_id, double progress, int64_t out_time_ms);
// Nothing without a sink; a failed send is dropped.
void emit_fixed_audio_progress(EventSink* sink, const std::string& job_id, double progress, int64_t out_time_ms);

bool is_beat_mode(const records::FixedAudioRenderRequest& r);

// The value checks, in order; throws the first failing one's error.
void validate_fixed_audio_request(const records::FixedAudioRenderRequest& r);

// validate_input_file with the audio extensions, its failure as audio_missing.
std::filesystem::path checked_audio_path(const std::string& path);
// None when absent; else the resolved file or background_music_missing.
std::optional<std::filesystem::path> check_background_music_path(const std::optional<std::string>& path);
// Absolute; a folder when something is there. Throws output_invalid.
std::filesystem::path validate_fixed_audio_output_dir(const std::string& dir);
// The wanted name made safe (".mp4"/".MP4" dropped), then the first free
// "<stem>.mp4", "<stem>_001.mp4" … "<stem>_9999.mp4", else "<stem>_<32 hex>.mp4".
std::filesystem::path fixed_audio_output_path(const std::filesystem::path& dir, const std::string& wanted);

// Width and height of the output frame; request_invalid "aspect ratio is
// invalid", or for a source past 8192 pixels a side "source size is too large".
std::pair<int64_t, int64_t> output_frame_size(std::string_view aspect_ratio, int64_t source_width,
                                              int64_t source_height);

// ---- audio probe and previews ----

inline constexpr size_t kPreviewLimit = 512;

// "<file>|reported=<n>ms|decoded=<n>ms" under audio_duration_unreliable when
// the file claims over a second more than it decodes to.
void check_reported_duration(const std::string& file_name, int64_t reported_ms, int64_t decoded_ms);
// The text the preview's name is the digest of: path, size and modification second.
std::string preview_key(const std::string& path_text, uint64_t size, int64_t mtime_seconds);
// The validated file, its decodable length and a playable copy made once per
// file version. Throws AppError: the input check's text, coded errors, the
// decode measure's own texts.
records::FixedAudioProbeResult probe_fixed_audio_file(const AppState& state, const std::string& input_path);
std::filesystem::path ensure_fixed_audio_preview(const AppState& state, const std::filesystem::path& input);
// Keeps the current file and the limit − 1 newest other ".m4a" files; never fails.
void prune_preview_folder(const std::filesystem::path& folder, const std::filesystem::path& current, size_t limit);

// ---- batch audio probe ----

inline constexpr size_t kMaxAudioInputs = 1000;

// Appends the audio files under folder, depth first in listing order; links
// are neither followed nor taken. Throws audio_invalid for an unreadable
// entry, audio_count_limit at the 1001st path of the list.
void expand_audio_inputs(const std::filesystem::path& folder, std::vector<std::string>& list);

// Files and folders to probed audio files, sorted, each path once; files that
// can't be used are left out, a missing ffmpeg or an unreliable file fails all.
std::vector<records::FixedAudioProbeResult> probe_fixed_audio_inputs(const AppState& state,
                                                                     const std::vector<std::string>& paths,
                                                                     const records::ProgressEmitter& progress);

} // namespace vantrel::fixed_audio
