/*
 * Reads the key=value progress lines of an ffmpeg run and turns them into a duration in
 * milliseconds. ProgressReader keeps two things between lines, the latest usable time and whether
 * the end line came, and a final duration needs both. Complete output goes through the same reader
 * line by line, so live and after-the-fact reading agree.
 */
#include "sidecar/progress.h"

#include <charconv>
#include <limits>

namespace vantrel::sidecar {

namespace {
constexpr std::string_view kOutTimeKey = "out_time_us=";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

// std::from_chars takes a minus but no plus, so one plus is removed by hand and "+-5" is then
// refused. The end check refuses trailing characters such as "12x", and values beyond 64 bits come
// back as an error.
std::optional<int64_t> read_integer(std::string_view s) {
    bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

void ProgressReader::feed_line(std::string_view line) {
    // LF goes first, since the CR of a CR LF ending is last only after that.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kOutTimeKey.size()) == kOutTimeKey) {
        auto v = read_integer(trim(line.substr(kOutTimeKey.size())));
        // An unreadable, zero or negative value clears the earlier one, so a later "N/A" leaves no
        // time at all.
        out_time_us_ = (v && *v > 0) ? v : std::nullopt;
    } else if (trim(line) == "progress=end") {
        ended_ = true;
    }
}

std::optional<int64_t> ProgressReader::out_time_ms() const {
    if (!out_time_us_) return std::nullopt;
    int64_t us = *out_time_us_;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Capping before adding 500 avoids signed overflow near the maximum. Stored values are
    // positive, so the division rounds down: 1499 gives 1999 / 1000 = 1, and 1500 gives 2000 /
    // 1000 = 2.
    int64_t rounded = us > kMax - 500 ? kMax : us + 500;
    return rounded / 1000;
}

std::optional<int64_t> ProgressReader::final_duration_ms() const { return ended_ ? out_time_ms() : std::nullopt; }

std::optional<int64_t> out_time_ms_line_value(std::string_view line) {
    constexpr std::string_view key = "out_time_ms=";
    if (line.substr(0, key.size()) != key) return std::nullopt;
    return read_integer(trim(line.substr(key.size())));
}

bool is_progress_end_line(std::string_view line) { return trim(line) == "progress=end"; }

std::optional<int64_t> parse_progress_duration_ms(std::string_view text) {
    ProgressReader r;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        // Without an LF, lf is npos and substr takes the whole rest, so an unterminated last line
        // still counts.
        r.feed_line(text.substr(0, lf));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return r.final_duration_ms();
}

} // namespace vantrel::sidecar
