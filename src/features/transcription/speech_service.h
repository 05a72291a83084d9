#pragma once
// Local speech recognition: the audio a recogniser takes, whisper-cli and its
// model found and run, and the transcript it writes cleaned up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.h"
#include "records/link_extract.h"
#include "sidecar/probe.h"
#include "utils/cancel.h"
#include "utils/event_sink.h"

namespace vantrel::speech {

using records::LinkSubtitleSegment;

// 16 kHz mono WAV of the media's first audio stream, "copy-audio-<uuid>.wav"
// in work_dir. Throws AppError: plain texts, or the coded cancellation.
std::filesystem::path extract_audio_for_asr(EventSink* sink, const std::filesystem::path& base,
                                            const std::string& job_id, const std::string& media_path,
                                            const sidecar::VideoProbe& probe, const std::filesystem::path& work_dir,
                                            const CancelFlag& cancel);
std::vector<std::string> asr_audio_args(const std::string& media_arg, const std::string& output);

std::optional<std::filesystem::path> locate_whisper_cli(const std::filesystem::path& root,
                                                        const std::optional<std::filesystem::path>& resource);
std::optional<std::filesystem::path> locate_whisper_model(const std::filesystem::path& root,
                                                          const std::optional<std::filesystem::path>& resource);

struct WhisperRuntime {
    std::filesystem::path working_dir;
    std::filesystem::path job_dir;
    std::filesystem::path program;
    std::filesystem::path model;
    std::filesystem::path wav;
    std::filesystem::path output_prefix;
};
// $BELQUOR_ASR_RUNTIME_DIR when absolute, else temp_dir/asr-runtime (0700);
// a fresh job folder under its "jobs". Program and model are used in place.
std::filesystem::path asr_runtime_dir(const std::filesystem::path& temp_dir);
WhisperRuntime prepare_whisper_runtime(const std::filesystem::path& program, const std::filesystem::path& model,
                                       const std::filesystem::path& wav, const std::filesystem::path& temp_dir);
// Work folders of link and local-file jobs and recognition job folders left
// by an earlier run of the app; left alone while another instance holds the
// data folder's lock.
void remove_transcription_leftovers(const AppPaths& paths) noexcept;

std::string whisper_language(std::string_view request_language);
std::vector<std::string> whisper_args(const WhisperRuntime& rt, std::string_view language);

std::string read_whisper_text(std::string_view text);
std::vector<LinkSubtitleSegment> parse_whisper_srt(std::string_view text);
bool is_non_speech_marker(std::string_view text);
std::string whisper_error_detail(std::string_view stderr_text, std::string_view stdout_text);
// Traditional to Simplified Chinese, then the fixed wording corrections.
std::string clean_transcript(std::string_view text);

struct WhisperOutput {
    std::string text;
    std::vector<LinkSubtitleSegment> segments;
};
struct WhisperJob {
    std::filesystem::path root_dir;
    std::optional<std::filesystem::path> resource_dir;
    std::filesystem::path temp_dir;
    std::filesystem::path work_dir;
    std::filesystem::path wav;
    std::string language; // "zh", "en" or "auto"
    CancelFlag cancel;
};
// Throws AppError: coded texts, or io errors of folders, files and the start.
WhisperOutput run_whisper_cli(const WhisperJob& job);

} // namespace vantrel::speech

namespace vantrel::speech {

// A fresh folder for one run: "<id>-<8 hex>" under parent, so two runs with
// one id never share (or delete) each other's files.
std::filesystem::path create_run_folder(const std::filesystem::path& parent, const std::string& job_id);

records::CopyExtractProbe probe_copy_extract_video(const std::filesystem::path& root, const std::string& input_path);
records::CopyExtractResult extract_video_copy(EventSink* sink, const std::filesystem::path& root,
                                              const std::optional<std::filesystem::path>& resource,
                                              const std::filesystem::path& temp_dir,
                                              const records::CopyExtractRequest& request);

} // namespace vantrel::speech
