#pragma once
// What a media file holds, asked of ffprobe (and, for the really decodable
// audio length, of ffmpeg). Each probe locates its program afresh, runs it once
// and keeps nothing. Errors are AppError: message (not found, the program's
// stderr, no such stream), io (could not start) or json (unreadable output).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sidecar {

// ---- ffprobe's JSON, read strictly: a duplicated member or a value of the
// wrong type fails; unknown members are skipped ----
struct FfprobeFormat {
    std::optional<std::string> duration;
};
struct FfprobeStream {
    std::optional<std::string> codec_type;
    std::optional<std::string> codec_name;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::string> r_frame_rate;
    std::optional<std::string> duration;
};
struct FfprobeOutput {
    std::optional<std::vector<FfprobeStream>> streams; // absent: no streams
    std::optional<FfprobeFormat> format;
};

struct RotationTags {
    std::optional<std::string> rotate;
};
struct RotationSideData {
    std::optional<double> rotation;
};
struct RotationStream {
    std::optional<RotationTags> tags;
    std::optional<std::vector<RotationSideData>> side_data_list;
};
struct RotationProbe {
    std::vector<RotationStream> streams; // required
};

// Throw records::ReadError with the reader's text.
FfprobeOutput read_ffprobe_output(std::string_view json);
RotationProbe read_rotation_probe(std::string_view json);

struct VideoProbe {
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0.0;
    std::string video_codec;
    std::string audio_codec;
    bool has_audio = false;
};

// ---- number texts ----
// A decimal (or inf / infinity / nan) text with nothing around it.
std::optional<double> parse_f64_text(std::string_view text);
// Seconds to milliseconds: nearest, halves away from zero, saturated, NaN as 0.
int64_t seconds_to_ms(double seconds);
// "30000/1001" → 29.97…; unreadable numerator 0, missing or unreadable denominator 1.
double parse_frame_rate(std::string_view text);

// What ffprobe and ffmpeg are handed for a media file: its canonical path, or
// when it does not resolve, its absolute form; so never an option or a protocol.
// A path with a NUL byte is an io error.
std::string media_path_argument(const std::string& path);
// The input arguments of a picture: read as that one file through the image
// pipe reader, whose codec comes from the content. The plain image reader
// would take "%d" (or a glob) in the name as a sequence and read a neighbour.
std::vector<std::string> image_input_args(const std::string& path);

// The argument lists of the three probes (after the program).
std::vector<std::string> probe_video_args(const std::string& media_arg);
std::vector<std::string> probe_audio_args(const std::string& media_arg);
std::vector<std::string> measure_decoded_audio_args(const std::string& media_arg);

// From ffprobe's output to the answers (the probes' second halves).
VideoProbe video_probe_from_output(const FfprobeOutput& out);
int64_t audio_duration_ms_from_output(const FfprobeOutput& out);

VideoProbe probe_video(const std::string& path, const std::filesystem::path& base);

// The clockwise turn a player gives the first video stream, 0, 90, 180 or
// 270: the "rotate" tag when it reads as a number, else the first display
// matrix (whose angle turns the other way); 0 without either.
int rotation_from_probe(const RotationProbe& probe);
std::vector<std::string> rotation_probe_args(const std::string& media_arg);
int probe_rotation(const std::string& path, const std::filesystem::path& base);
int64_t probe_audio_duration_ms(const std::string& path, const std::filesystem::path& base);
int64_t measure_decoded_audio_ms(const std::string& path, const std::filesystem::path& base);

} // namespace vantrel::sidecar
