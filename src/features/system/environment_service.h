#pragma once
// The environment report, the encoder self-test and the diagnostic report:
// what the installation looks like and which H.264 encoders really work.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "records/record_engine.h"

namespace vantrel {

struct EnvironmentReport {
    std::optional<std::string> ffmpeg_path;
    std::optional<std::string> ffprobe_path;
    bool ffmpeg_ok = false;
    bool ffprobe_ok = false;
    std::optional<std::string> ffmpeg_version;
    std::optional<std::string> ffprobe_version;
    std::vector<std::string> encoders;
    std::vector<std::string> hardware_encoders;
    std::string temp_dir;
    bool temp_writable = false;
    std::optional<uint64_t> free_space_bytes; // never measured: always null
    std::string database_path;
    std::string data_dir;
    std::string projects_dir;
    std::string cache_dir;
    std::string logs_dir;
    std::string backups_dir;
    bool portable = false;
    std::vector<std::string> warnings;
};

inline constexpr const char* kWarningNoFfmpeg = "未检测到可运行的内置 FFmpeg，正式渲染已禁用。";
inline constexpr const char* kWarningNoFfprobe = "未检测到可运行的内置 FFprobe，素材导入无法读取视频元数据。";
inline constexpr const char* kWarningPortableReadOnly =
    "当前 Portable 目录不可写，请移动到普通文件夹或切换到 AppData 模式。";
inline constexpr const char* kWriteTestFileName = ".write-test";

// Side programs, versions, encoders, folders and the temporary-folder write
// test. Never fails for a missing or broken side program; throws AppError (io)
// only when the temporary folder cannot be created.
EnvironmentReport check_environment(const AppState& state);
// The 19 members in their fixed order, compact.
std::string write_environment_report_compact(const EnvironmentReport& report);

struct EncoderTestResult {
    std::string encoder_name;
    bool available = false;
    int64_t test_time = 3;
    std::string error_message;
    std::string tested_at;
};
std::string write_encoder_test_results_compact(const std::vector<EncoderTestResult>& results);

inline constexpr std::chrono::milliseconds kEncoderTestLimit{12000};
inline constexpr const char* kEncoderTestTimedOut = "编码器测试超时";
inline constexpr size_t kEncoderErrorChars = 2000;

// The twelve arguments of one test encode: 3 s of black 128x128 at 30 fps into the null muxer.
std::vector<std::string> encoder_test_args(std::string_view encoder);
// One test encode; never throws.
EncoderTestResult test_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder,
                               std::chrono::milliseconds limit = kEncoderTestLimit);

// Where the outcomes go once all four have run; throws AppError to fail the test.
using EncoderTestStore = std::function<void(const std::vector<EncoderTestResult>&)>;
// One upsert per outcome into encoder_tests, each committing by itself, over
// a plain connection (5000 ms busy wait). Throws AppError (database).
void store_encoder_tests(const std::filesystem::path& database_path, const std::vector<EncoderTestResult>& results);

// Tests the four H.264 candidates in order with ffmpeg located from base,
// then hands the outcomes to store. Throws AppError "未找到内置 FFmpeg sidecar".
std::vector<EncoderTestResult> run_encoder_self_test(const std::filesystem::path& base, const EncoderTestStore& store,
                                                     std::chrono::milliseconds limit = kEncoderTestLimit);
// The command's body: located from root_dir, stored in database_path.
std::vector<EncoderTestResult> run_encoder_self_test(const AppState& state);

// The 13 lines of the diagnostic report for a report made at `now`.
std::string diagnostic_report_text(const EnvironmentReport& report, std::chrono::system_clock::time_point now);
// "diagnostic_<local %Y%m%d_%H%M%S>.txt" in the logs folder; replaced when it exists.
std::filesystem::path diagnostic_report_path(const std::filesystem::path& logs_dir,
                                             std::chrono::system_clock::time_point now);
// Writes the report's text to its file, replacing one of the same name. Throws AppError (io).
std::filesystem::path write_diagnostic_report(const std::filesystem::path& logs_dir, const EnvironmentReport& report,
                                              std::chrono::system_clock::time_point now);
// Checks the environment, then writes the report; answers the file's path. Throws AppError.
std::filesystem::path export_diagnostic_report(const AppState& state);

// Text as the report's quoted and list forms write it: \\ \" \n \r \t \0, other
// control and invisible characters as \u{hex}, everything else unchanged.
std::string debug_escape(std::string_view text);

} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(EnvironmentReport)
VANTREL_RECORD_TABLE(EncoderTestResult)
} // namespace vantrel::records
