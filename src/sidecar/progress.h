#pragma once
// ffmpeg's "-progress" output: key=value lines in blocks, each block closed by
// a "progress=" line, the last one of a finished run by "progress=end".
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::sidecar {

// Follows the output line by line (a line callback of the process runner can
// feed it while ffmpeg runs).
class ProgressReader {
public:
    // One line, with or without its LF / CR LF ending.
    void feed_line(std::string_view line);
    // Whether a "progress=end" line has been seen.
    bool ended() const { return ended_; }
    // The last out_time_us value when it was a positive integer, in microseconds.
    std::optional<int64_t> out_time_us() const { return out_time_us_; }
    // out_time_us brought to the nearest millisecond, halves upward.
    std::optional<int64_t> out_time_ms() const;
    // out_time_ms() once the run has ended properly; nothing otherwise.
    std::optional<int64_t> final_duration_ms() const;

private:
    bool ended_ = false;
    std::optional<int64_t> out_time_us_;
};

// The value of an "out_time_ms=" line (which ffmpeg writes in microseconds):
// the rest trimmed, an optional sign, then digits within 64 bits; nothing for
// any other line or value (N/A).
std::optional<int64_t> out_time_ms_line_value(std::string_view line);
// An optional sign, then digits only, within the 64-bit range; nothing around them.
std::optional<int64_t> read_integer(std::string_view text);
// Whether the line, trimmed, is "progress=end".
bool is_progress_end_line(std::string_view line);

// The processed length of a finished run from its complete progress output.
std::optional<int64_t> parse_progress_duration_ms(std::string_view text);

} // namespace vantrel::sidecar
