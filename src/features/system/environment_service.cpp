/*
 * Probes the installation and its encoders and turns the findings into JSON, database rows or a
 * text file. check_environment runs the side programs in parallel, then tests the temporary
 * folder, and fills one EnvironmentReport that the diagnostic export renders as text. The encoder
 * self-test encodes a short clip with each candidate, records a failure as an outcome instead of
 * stopping, and stores the outcomes together at the end. The record tables name the JSON members,
 * while the text report has its own quoting.
 */
#include "features/system/environment_service.h"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include "database/connection.h"
#include "sidecar/encoders.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/time.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::records {

VANTREL_RECORD_FIELDS(EnvironmentReport, "EnvironmentReport") {
    using R = EnvironmentReport;
    using P = Presence;
    // The entries marked P::optional are the struct's std::optional fields, and the two have to
    // stay in step.
    return {
        field<&R::ffmpeg_path, P::optional>("ffmpeg_path"),
        field<&R::ffprobe_path, P::optional>("ffprobe_path"),
        field<&R::ffmpeg_ok>("ffmpeg_ok"),
        field<&R::ffprobe_ok>("ffprobe_ok"),
        field<&R::ffmpeg_version, P::optional>("ffmpeg_version"),
        field<&R::ffprobe_version, P::optional>("ffprobe_version"),
        field<&R::encoders>("encoders"),
        field<&R::hardware_encoders>("hardware_encoders"),
        field<&R::temp_dir>("temp_dir"),
        field<&R::temp_writable>("temp_writable"),
        field<&R::free_space_bytes, P::optional>("free_space_bytes"),
        field<&R::database_path>("database_path"),
        field<&R::data_dir>("data_dir"),
        field<&R::projects_dir>("projects_dir"),
        field<&R::cache_dir>("cache_dir"),
        field<&R::logs_dir>("logs_dir"),
        field<&R::backups_dir>("backups_dir"),
        field<&R::portable>("portable"),
        field<&R::warnings>("warnings"),
    };
}

VANTREL_RECORD_FIELDS(EncoderTestResult, "EncoderTestResult") {
    using R = EncoderTestResult;
    return {
        field<&R::encoder_name>("encoder_name"),   field<&R::available>("available"), field<&R::test_time>("test_time"),
        field<&R::error_message>("error_message"), field<&R::tested_at>("tested_at"),
    };
}

} // namespace vantrel::records

namespace vantrel {

namespace {

// Keeps "not found" distinct: an absent path stays nullopt instead of turning into empty text.
std::optional<std::string> optional_path_text(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    return path_text(*p);
}

// Writes "ok" to the write-test file; the failure itself is dropped.
bool write_test_file(const fs::path& file) {
    // O_TRUNC lets a file left by an earlier run be reused. The mode takes effect only when the
    // file is created.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return false;
    bool ok = ::write(fd, "ok", 2) == 2;
    // close can report a write error that was held back until then, so its failure counts as well.
    if (::close(fd) != 0) ok = false;
    return ok;
}

} // namespace

// ---- environment report ----

EnvironmentReport check_environment(const AppState& state) {
    const fs::path& base = state.root_dir;
    std::optional<fs::path> ffmpeg = sidecar::locate_side_program(base, sidecar::kFfmpeg);
    std::optional<fs::path> ffprobe = sidecar::locate_side_program(base, sidecar::kFfprobe);

    // The five runs don't depend on each other, and each is mostly a side
    // program's start-up: run at once, they take as long as the slowest. The
    // listing is kept only when ffmpeg turns out to work.
    auto at_once = [](auto run) { return std::async(std::launch::async, std::move(run)); };
    // The tasks borrow base, ffmpeg and ffprobe by reference. A future from std::async waits for
    // its task when destroyed, and these futures are declared after the paths, so the paths
    // outlive the tasks even if a get() below throws.
    auto ffmpeg_runs = at_once([&] { return ffmpeg && sidecar::side_program_runs(*ffmpeg); });
    auto ffprobe_runs = at_once([&] { return ffprobe && sidecar::side_program_runs(*ffprobe); });
    auto ffmpeg_version = at_once([&] { return ffmpeg ? sidecar::side_program_version(*ffmpeg) : std::nullopt; });
    auto ffprobe_version = at_once([&] { return ffprobe ? sidecar::side_program_version(*ffprobe) : std::nullopt; });
    auto encoders = at_once([&] { return ffmpeg ? sidecar::list_h264_encoders(base) : std::vector<std::string>{}; });

    EnvironmentReport r;
    r.ffmpeg_path = optional_path_text(ffmpeg);
    r.ffprobe_path = optional_path_text(ffprobe);
    r.ffmpeg_ok = ffmpeg_runs.get();
    r.ffprobe_ok = ffprobe_runs.get();
    r.ffmpeg_version = ffmpeg_version.get();
    r.ffprobe_version = ffprobe_version.get();
    std::vector<std::string> listed = encoders.get();
    if (r.ffmpeg_ok) r.encoders = std::move(listed);
    // Filtered from the list that was kept, so both lists are empty when ffmpeg does not run.
    r.hardware_encoders = sidecar::filter_hardware_encoders(r.encoders);

    const AppPaths& paths = state.paths;
    // The folder has to exist before the write test; otherwise a first start would report it as
    // unwritable merely because it is missing.
    create_folder(paths.temp_dir, kUserFolderMode);
    fs::path probe_file = paths.temp_dir / kWriteTestFileName;
    // The file is removed whatever the answer, since a failed write can still have created it.
    r.temp_writable = write_test_file(probe_file);
    ::unlink(probe_file.c_str());

    if (!r.ffmpeg_ok) r.warnings.emplace_back(kWarningNoFfmpeg);
    if (!r.ffprobe_ok) r.warnings.emplace_back(kWarningNoFfprobe);
    // Outside portable mode an unwritable folder shows in temp_writable alone, without a warning.
    if (paths.portable && !r.temp_writable) r.warnings.emplace_back(kWarningPortableReadOnly);

    r.temp_dir = path_text(paths.temp_dir);
    r.database_path = path_text(state.database_path);
    r.data_dir = path_text(paths.data_dir);
    r.projects_dir = path_text(paths.projects_dir);
    r.cache_dir = path_text(paths.cache_dir);
    r.logs_dir = path_text(paths.logs_dir);
    r.backups_dir = path_text(paths.backups_dir);
    r.portable = paths.portable;
    return r;
}

std::string write_environment_report_compact(const EnvironmentReport& r) { return records::compact_text(r); }

// ---- encoder self-test ----

std::vector<std::string> encoder_test_args(std::string_view encoder) {
    // 30 frames a second for 3 seconds make 90 frames, so the encoder has to open and do real
    // work. The null muxer discards the output, which leaves the exit status as the answer.
    return {"-y",   "-hide_banner",       "-f", "lavfi", "-i", "color=c=black:s=128x128:r=30:d=3", "-an",
            "-c:v", std::string(encoder), "-f", "null",  "-"};
}

EncoderTestResult test_encoder(const fs::path& ffmpeg, std::string_view encoder, std::chrono::milliseconds limit) {
    // available starts as false and only a successful run sets it; a timeout, a failing exit or an
    // AppError leaves a message instead. test_time is not set here, so each outcome carries the
    // default of 3.
    EncoderTestResult t;
    t.encoder_name = std::string(encoder);
    t.tested_at = now_rfc3339();
    sidecar::ProcessOptions o;
    o.program = ffmpeg;
    o.args = encoder_test_args(encoder);
    o.timeout = limit;
    o.keep_stdout = false;
    try {
        sidecar::ProcessResult r = sidecar::run_process(o);
        // The time limit is asked about first, so a run that was cut off gets the fixed message
        // and not whatever stderr held.
        if (r.timed_out) {
            t.error_message = kEncoderTestTimedOut;
        } else if (r.success()) {
            t.available = true;
        } else {
            // The program's output may hold broken UTF-8. It is repaired before it is shortened,
            // so the cut is made on valid text.
            t.error_message = std::string(utf8_prefix(to_valid_utf8(r.stderr_text), kEncoderErrorChars));
        }
    } catch (const AppError& e) {
        t.error_message = e.detail();
    }
    return t;
}

void store_encoder_tests(const fs::path& database_path, const std::vector<EncoderTestResult>& results) {
    db::Connection conn = db::Connection::open(database_path, false);
    for (const auto& t : results) {
        // encoder_name is the conflict key, so a repeated self-test overwrites the earlier row
        // instead of adding one. If a statement throws halfway, the rows already written keep
        // their new values.
        conn.prepare("INSERT INTO encoder_tests(encoder_name, available, test_time, error_message, tested_at) "
                     "VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(encoder_name) DO UPDATE SET available=excluded.available, "
                     "test_time=excluded.test_time, error_message=excluded.error_message, "
                     "tested_at=excluded.tested_at")
            .bind(1, t.encoder_name)
            .bind(2, int64_t(t.available ? 1 : 0))
            .bind(3, t.test_time)
            .bind(4, t.error_message)
            .bind(5, t.tested_at)
            .execute();
    }
}

std::vector<EncoderTestResult> run_encoder_self_test(const fs::path& base, const EncoderTestStore& store,
                                                     std::chrono::milliseconds limit) {
    // A missing ffmpeg throws here, before a test has run, so store is not called and earlier
    // outcomes stay as they were.
    const fs::path ffmpeg = sidecar::require_side_program(base, sidecar::kFfmpeg, sidecar::kNoFfmpegSidecar);
    std::vector<EncoderTestResult> results;
    for (std::string_view encoder : sidecar::kH264EncoderCandidates)
        results.push_back(test_encoder(ffmpeg, encoder, limit));
    // An exception from store passes through, and the caller then gets no results although the
    // tests have run.
    store(results);
    return results;
}

std::vector<EncoderTestResult> run_encoder_self_test(const AppState& state) {
    const fs::path db_path = state.database_path;
    // The lambda borrows db_path, which lives until the inner call, the one that uses the lambda,
    // has returned.
    return run_encoder_self_test(state.root_dir,
                                 [&](const std::vector<EncoderTestResult>& r) { store_encoder_tests(db_path, r); });
}

std::string write_encoder_test_results_compact(const std::vector<EncoderTestResult>& results) {
    return records::compact_text(results);
}

// ---- diagnostic report ----

namespace {

// Code points shown as \u{..}: controls, spaces other than " ", line and
// paragraph separators, the format characters and the combining marks a path
// or a version line can realistically carry.
bool shown_escaped(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    struct Range {
        char32_t lo, hi;
    };
    // Both ends of a range are included. The scan is linear and does not depend on the order of
    // the entries.
    static constexpr Range kRanges[] = {
        {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
    };
    for (const auto& r : kRanges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

std::string debug_quoted(std::string_view text) { return "\"" + debug_escape(text) + "\""; }

// The quotes keep a missing value apart from a text that spells it: nothing gives None, the text
// None gives Some("None").
std::string optional_form(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : std::string("None");
}

// An empty list gives []. Items are quoted, so a comma inside one cannot be taken for a separator:
// the items a,b and c give ["a,b", "c"].
std::string list_form(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

} // namespace

std::string debug_escape(std::string_view raw) {
    // Repaired first, so the loop decodes valid UTF-8. decode_utf8 moves i past the character,
    // which makes start to i its bytes.
    const std::string text = to_valid_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t c = decode_utf8(text, i);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        if (shown_escaped(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
            out += buf;
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

std::string diagnostic_report_text(const EnvironmentReport& r, std::chrono::system_clock::time_point now) {
    // A null label marks a line written without "label: ", as the title is. The data, database and
    // log paths go in unquoted, while the side program values and the lists take the quoted forms.
    const std::pair<const char*, std::string> lines[] = {
        {nullptr, "BelquorVantrel诊断报告"},
        {"生成时间", format_rfc3339_seconds(now)},
        {"运行模式", r.portable ? "Portable" : "AppData"},
        {"数据目录", r.data_dir},
        {"数据库", r.database_path},
        {"日志目录", r.logs_dir},
        {"FFmpeg", optional_form(r.ffmpeg_path)},
        {"FFmpeg版本", optional_form(r.ffmpeg_version)},
        {"FFprobe", optional_form(r.ffprobe_path)},
        {"FFprobe版本", optional_form(r.ffprobe_version)},
        {"编码器", list_form(r.encoders)},
        {"硬件编码器", list_form(r.hardware_encoders)},
        {"警告", list_form(r.warnings)},
    };
    std::string out;
    for (const auto& [label, value] : lines) {
        if (label) out += std::string(label) + ": ";
        out += value;
        out += '\n';
    }
    return out;
}

fs::path diagnostic_report_path(const fs::path& logs_dir, std::chrono::system_clock::time_point now) {
    // A report made at 07:08:09 local time ends in _070809.txt. Two made within the same second
    // share a name.
    return logs_dir / ("diagnostic_" + format_local(now, "%Y%m%d_%H%M%S") + ".txt");
}

fs::path write_diagnostic_report(const fs::path& logs_dir, const EnvironmentReport& report,
                                 std::chrono::system_clock::time_point now) {
    // The name and the text are given the same moment, so the time in the file agrees with the
    // time in its name.
    fs::path file = diagnostic_report_path(logs_dir, now);
    write_file_atomic(file, diagnostic_report_text(report, now));
    return file;
}

fs::path export_diagnostic_report(const AppState& state) {
    EnvironmentReport report = check_environment(state);
    // The clock is read after the checks, so the report carries the time it was written, not the
    // time the probing began.
    return write_diagnostic_report(state.paths.logs_dir, report, std::chrono::system_clock::now());
}

} // namespace vantrel
