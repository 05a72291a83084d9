#pragma once
// Material split and recompose: videos probed (also whole folders), cut points
// found by scene change or silence, browser-playable preview copies, and the
// two batches that run one ffmpeg process per segment or per new video.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/import_progress.h"
#include "records/record_engine.h"
#include "records/split_extract.h"
#include "utils/event_sink.h"

namespace vantrel::split {

using records::RecomposeBatchRequest;
using records::RecomposeClip;
using records::RecomposePlan;
using records::SplitAnalysisRequest;
using records::SplitBatchRequest;
using records::SplitFilePlan;
using records::SplitSegment;

// ---- probing the inputs ----

struct SplitVideoInfo {
    std::string file_path;
    std::string file_name;
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0.0;
    bool has_audio = false;
};
std::string write_split_video_info_list_compact(const std::vector<SplitVideoInfo>& list);

inline constexpr size_t kMaxProbeEntries = 10000;
inline constexpr const char* kTooManyInFolder = "单次最多导入 10000 个视频，请缩小文件夹范围";
inline constexpr const char* kTooManyPaths = "单次最多导入 10000 个视频，请分批添加";

// Appends the video files under folder: a folder's own files first, then its
// sub-folders, the last listed first; links are neither followed nor taken.
// A folder or entry that can't be read throws the io error.
void collect_video_files(const std::string& folder, std::vector<std::string>& list);

// Folders walked, entries checked and made canonical (the first of one
// canonical path wins; what fails its check is dropped without a word), then
// probed one by one. A failed probe fails the whole call.
std::vector<SplitVideoInfo> probe_split_extract_inputs(const std::filesystem::path& root_dir,
                                                       const std::vector<std::string>& paths,
                                                       const records::ProgressEmitter& progress);

// ---- cut points ----

inline constexpr size_t kMaxSplitPoints = 10000;
inline constexpr const char* kTooManyPoints = "分析得到的切点超过 10000 个，请降低灵敏度或缩短分析范围";
inline constexpr const char* kAnalysisRangeInvalid = "分析时间范围无效";
inline constexpr const char* kAnalysisFailed = "切点分析失败：";
inline constexpr size_t kAnalysisErrorChars = 1600;

// ffmpeg's arguments (after the program) for one analysis of canonical_input.
std::vector<std::string> split_analysis_args(const SplitAnalysisRequest& request, const std::string& canonical_input);

// Reads ffmpeg's log a line at a time, keeping the points inside the range;
// throws AppError at the point past the limit.
class SplitPointCollector {
public:
    SplitPointCollector(bool scene, int64_t range_start_ms, int64_t range_end_ms);
    void feed_line(std::string_view line);
    // Sorted, each once.
    std::vector<int64_t> points() const;
    size_t kept() const { return points_.size(); }

private:
    std::string_view marker_;
    int64_t start_;
    int64_t end_;
    std::vector<int64_t> points_;
};

// The cut points of the request's range, ascending. A failed run that kept no
// point fails with "切点分析失败：" and the end of ffmpeg's log, unless it
// looked for silence in a readable video without a sound track: no points.
std::vector<int64_t> analyze_split_points(const std::filesystem::path& root_dir, const SplitAnalysisRequest& request);

// ---- preview copies ----

inline constexpr size_t kSplitPreviewKeep = 12;
inline constexpr const char* kSplitPreviewFolder = "split-extract-previews";

// "<path>:<size>:<mtime seconds>", and the file name made of its MD5.
std::string split_preview_key(const std::string& canonical_path, uint64_t size, int64_t mtime_seconds);
std::string split_preview_name(const std::string& key);
std::vector<std::string> split_preview_args(const std::string& source, const std::string& temp_path);

// One preview made at a time across the process.
std::mutex& split_preview_lock();

// The preview's path, made when no usable copy exists yet.
std::filesystem::path prepare_split_extract_preview(const std::filesystem::path& cache_dir,
                                                    const std::filesystem::path& root_dir,
                                                    const std::string& input_path);
// Keeps current and the keep - 1 newest other ".mp4" files of folder.
void prune_split_previews(const std::filesystem::path& folder, const std::filesystem::path& current, size_t keep);

// ---- shared by both batches ----

inline constexpr const char* kSplitExtractProgressEvent = "split-extract-progress";
inline constexpr const char* kStatusProcessing = "处理中";
inline constexpr const char* kStatusSegmentDone = "片段完成";
inline constexpr const char* kStatusFailed = "失败";
inline constexpr const char* kStatusDone = "完成";
inline constexpr const char* kPreparingSplit = "正在准备拆分任务";

// Absolute (a leading "/") or "输出目录必须是绝对路径".
std::filesystem::path validate_split_output_dir(const std::string& dir);
// The first name not taken (lstat: a dangling link counts) of
// stem+kept.ext, stem+kept_001.ext … stem+kept_9999.ext, else
// stem+kept_new.ext untested; a long stem gives way so each fits a file name.
std::filesystem::path split_output_path(const std::filesystem::path& folder, const std::string& stem,
                                        const std::string& ext, const std::string& kept = "");

std::string split_extract_progress_json(std::string_view job_id, uint64_t completed, uint64_t total,
                                        std::string_view current_file, std::string_view status);
void emit_split_extract_progress(EventSink* sink, std::string_view job_id, uint64_t completed, uint64_t total,
                                 std::string_view current_file, std::string_view status) noexcept;

struct SplitBatchResult {
    uint64_t completed = 0;
    uint64_t failed = 0;
    std::vector<std::string> output_paths;
    std::vector<std::string> errors;
};
std::string write_split_batch_result_compact(const SplitBatchResult& r);

// An output's name parts: the stem gives way when too long, kept (a
// segment's number) stays whole before the extension.
struct OutputName {
    std::string stem, kept, ext;
};

// Runs ffmpeg with args followed by a hidden temporary file beside the
// output, then moves the finished file to the first free name of the name
// without replacing anything (a name taken meanwhile moves on to the next).
// Answers the path written; throws AppError: io when ffmpeg can't start or
// the move fails, else the first error_chars characters of its stderr. The
// temporary file never stays behind.
std::filesystem::path run_to_free_name(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                                       const std::filesystem::path& folder, const OutputName& name, size_t error_chars);

// ---- split batch ----

inline constexpr const char* kSegmentTimeInvalid = "片段时间无效";
inline constexpr const char* kAudioFormatInvalid = "音频格式无效";
inline constexpr const char* kFfmpegMissing = "未找到 FFmpeg";
inline constexpr size_t kSplitErrorChars = 1200;
inline constexpr const char* kSegmentBeyondMaterial = "片段超出视频时长";
// ffmpeg counts times in microseconds of 64 bits.
inline constexpr int64_t kLatestTimeMs = INT64_MAX / 1000;
// How far a cut may end past the probed length: container and stream
// lengths differ by a frame or a packet.
inline constexpr int64_t kMaterialEndSlackMs = 500;

// A cut of length_ms from start_ms of a material of material_ms (nothing
// when unknown). kSegmentTimeInvalid when it starts before 0, has a negative
// length or ends past kLatestTimeMs; kSegmentBeyondMaterial when it starts
// at or after the material's end or ends more than the slack past it.
void check_cut(int64_t start_ms, int64_t length_ms, std::optional<int64_t> material_ms);
// The probed length of a checked source, or nothing when the probe fails or
// gives none (ffmpeg then speaks for the file).
std::optional<int64_t> material_length_ms(const std::filesystem::path& source, const std::filesystem::path& root_dir);

// What comes between the input and the output path for the request's kind.
std::vector<std::string> split_output_args(const SplitBatchRequest& request);
// The whole argument list of one segment, the output path last.
// The segment is checked first (check_cut, against material_ms when known).
std::vector<std::string> split_segment_args(const SplitBatchRequest& request, const SplitSegment& segment,
                                            const std::string& source, const std::string& output,
                                            std::optional<int64_t> material_ms = std::nullopt);
// The file extension of the batch's outputs.
std::string split_output_extension(const SplitBatchRequest& request);

SplitBatchResult process_split_batch(const std::filesystem::path& root_dir, const SplitBatchRequest& request,
                                     EventSink* sink);

// ---- recompose batch ----

inline constexpr const char* kRecomposeNoClips = "重组计划没有片段";
inline constexpr const char* kMusicVolumeInvalid = "背景音乐音量必须在 0% 到 100% 之间";
inline constexpr const char* kFrameTooLarge = "输出画面尺寸超出 8192 像素";
inline constexpr const char* kSourceSizeInvalid = "源视频尺寸必须大于 0";
inline constexpr int64_t kMaxFrameSide = 8192;
inline constexpr size_t kRecomposeErrorChars = 1600;
inline constexpr int kPlaylistRounds = 12;

struct FrameSize {
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const FrameSize&) const = default;
};
FrameSize recompose_frame_size(const std::string& aspect_ratio, int64_t source_width, int64_t source_height);

std::string concat_input_labels(size_t clip_count, bool remove_audio);

struct RecomposeGraph {
    std::string graph;
    std::optional<std::string> audio_label; // none: the video has no sound
};
// The filter graph of one plan; music_input is the music's input number when
// it has music. Throws AppError when the clips' total length does not fit.
RecomposeGraph recompose_filter_graph(const std::vector<RecomposeClip>& clips, FrameSize frame, bool remove_audio,
                                      bool with_music, double music_volume);

// One entry per plan: a pool file, in rounds of the pool shuffled by ChaCha
// keyed with SHA-256 of seed; none for every plan when the pool is empty.
std::vector<std::optional<std::string>> seeded_music_playlist(const std::vector<std::string>& pool, size_t count,
                                                              std::string_view seed);

// The arguments of one plan's run, up to the output path; its clips are
// checked and named by their canonical paths (throws their check's AppError).
std::vector<std::string> recompose_plan_args(const RecomposePlan& plan, FrameSize frame, bool remove_audio,
                                             const std::optional<std::string>& music, double music_volume);

SplitBatchResult process_recompose_batch(const std::filesystem::path& root_dir, const RecomposeBatchRequest& request,
                                         EventSink* sink);

} // namespace vantrel::split

namespace vantrel::records {
VANTREL_RECORD_TABLE(split::SplitVideoInfo)
VANTREL_RECORD_TABLE(split::SplitBatchResult)
} // namespace vantrel::records
