#pragma once
// What the installed side programs can do: whether they run, their version
// line, and which of the known H.264 encoders ffmpeg lists. None of these
// fails; a missing or broken program gives false, nothing or an empty list.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sidecar {

// In this order; every result built from them keeps it.
inline constexpr std::array<std::string_view, 4> kH264EncoderCandidates = {"h264_nvenc", "h264_qsv", "h264_amf",
                                                                           "libx264"};
inline constexpr std::array<std::string_view, 3> kHardwareEncoders = {"h264_nvenc", "h264_qsv", "h264_amf"};

// "-version" ends with exit code 0.
bool side_program_runs(const std::filesystem::path& program);
// The first line of "-version"'s stdout (strict UTF-8, exit code 0, not empty).
std::optional<std::string> side_program_version(const std::filesystem::path& program);
// The first line of a "-version" output as side_program_version reads it.
std::optional<std::string> version_line(std::string_view stdout_text);

// The candidates that occur anywhere in ffmpeg's "-hide_banner -encoders" listing.
std::vector<std::string> list_h264_encoders(const std::filesystem::path& base);
std::vector<std::string> filter_available_encoders(const std::vector<std::string_view>& candidates,
                                                   std::string_view listing);
std::vector<std::string> filter_h264_encoders(std::string_view listing);
std::vector<std::string> filter_hardware_encoders(const std::vector<std::string>& encoders);

} // namespace vantrel::sidecar
