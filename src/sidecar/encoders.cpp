/*
 * Runs the side programs with a listing or version argument and turns what they print into plain
 * answers. try_run is the common way in: it makes an AppError from a start into an empty result,
 * which the callers pass on as false, nothing or an empty list. The filters work on text or lists
 * alone and start no program.
 */
#include "sidecar/encoders.h"

#include <algorithm>

#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::sidecar {

namespace {
std::optional<ProcessResult> try_run(const fs::path& program, std::vector<std::string> args) {
    try {
        return run_capture(program, std::move(args));
    } catch (const AppError&) {
        return std::nullopt;
    }
}
} // namespace

bool side_program_runs(const fs::path& program) {
    auto r = try_run(program, {"-version"});
    return r && r->success();
}

// "v1\r\nbuilt" gives "v1". The whole output must be valid UTF-8, not just its first line. Without
// a line feed it is returned as it is.
std::optional<std::string> version_line(std::string_view out) {
    if (out.empty() || !is_valid_utf8(out)) return std::nullopt;
    size_t lf = out.find('\n');
    if (lf == std::string_view::npos) return std::string(out);
    std::string_view line = out.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::optional<std::string> side_program_version(const fs::path& program) {
    auto r = try_run(program, {"-version"});
    if (!r || !r->success()) return std::nullopt;
    return version_line(r->stdout_text);
}

// A plain substring search that keeps the order of the candidates, not that of the listing.
std::vector<std::string> filter_available_encoders(const std::vector<std::string_view>& candidates,
                                                   std::string_view listing) {
    std::vector<std::string> out;
    for (std::string_view c : candidates)
        if (listing.find(c) != std::string_view::npos) out.emplace_back(c);
    return out;
}

std::vector<std::string> filter_h264_encoders(std::string_view listing) {
    return filter_available_encoders({kH264EncoderCandidates.begin(), kH264EncoderCandidates.end()}, listing);
}

std::vector<std::string> list_h264_encoders(const fs::path& base) {
    auto ffmpeg = locate_side_program(base, kFfmpeg);
    if (!ffmpeg) return {};
    // The exit code is not looked at: a listing printed before an error still counts.
    auto r = try_run(*ffmpeg, {"-hide_banner", "-encoders"});
    if (!r) return {};
    // Invalid bytes are replaced here and not refused as in version_line, so one odd description
    // doesn't cost the whole list.
    return filter_h264_encoders(to_valid_utf8(r->stdout_text));
}

// Compares whole names, and keeps the order of the input.
std::vector<std::string> filter_hardware_encoders(const std::vector<std::string>& encoders) {
    std::vector<std::string> out;
    for (const auto& e : encoders)
        if (std::find(kHardwareEncoders.begin(), kHardwareEncoders.end(), e) != kHardwareEncoders.end())
            out.push_back(e);
    return out;
}

} // namespace vantrel::sidecar
