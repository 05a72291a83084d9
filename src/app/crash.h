#pragma once
// Crash records: one compact JSON line per fault or page error, appended to a
// daily file under <logs>/crash.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

// The project version CMake holds.
inline constexpr const char* kAppVersion = VANTREL_VERSION;

struct DiagnosticEvent {
    std::string event_type;
    std::string message;
    std::optional<std::string> stack;
    std::optional<std::string> current_page;
    std::optional<std::string> task_status;
    std::optional<int64_t> exit_code;
    std::optional<std::string> signal;
};

// Event types our own native side writes; the page's are different.
inline constexpr const char* kEventNativeFault = "native_fault";
inline constexpr const char* kEventShellRunFailed = "desktop_shell_run_failed";
inline constexpr const char* kEventSetupFailed = "desktop_shell_setup_failed";
inline constexpr const char* kEventCommandFault = "command_fault";

// Reads the `event` argument of write_renderer_diagnostic (throws std::exception
// with the reader's message).
DiagnosticEvent read_diagnostic_event_value(const nlohmann::json& v);

// The start-time crash-log folder: the logs folder of the root the folder rules
// name for exe_dir (locate_app_paths_in: portable, per-user or legacy), nothing
// created; FendrimVantrel/logs in the temporary folder when no local data
// folder resolves. Without an argument, for the executable's own folder.
std::filesystem::path start_time_crash_logs_dir(const std::filesystem::path& exe_dir);
std::filesystem::path start_time_crash_logs_dir();

// Each log folder made and kept 0700. Throws AppError (io).
void ensure_log_folders(const std::filesystem::path& logs_dir);
// Returns the crash log file's path; throws AppError (io).
std::filesystem::path write_crash_report(const std::filesystem::path& logs_dir, const DiagnosticEvent& event);
// The record line (without the line feed), as written.
std::string build_crash_record(const DiagnosticEvent& event, std::chrono::system_clock::time_point now);

std::string redact_sensitive_lines(std::string_view text);

// One redacted line, after the UTC time, appended to <logs>/app/app-<date>.log
// (line breaks in the text become spaces). Never throws: a log that cannot be
// written is no reason to fail what it tells of.
void write_app_log_line(const std::filesystem::path& logs_dir, std::string_view text) noexcept;

// The event of a fault: its text (or a fixed text when it carries none) and,
// for a Fault, where it was raised.
DiagnosticEvent fault_event(const char* event_type, std::exception_ptr fault);

// Records uncaught exceptions (std::terminate) and fatal signals into logs_dir,
// then hands over to what was installed before.
void install_panic_hook(const std::filesystem::path& logs_dir);

// An unrecoverable programming fault that carries where it was raised.
class Fault : public std::logic_error {
public:
    Fault(const std::string& what, std::source_location loc) : std::logic_error(what), location(loc) {}
    std::source_location location;
};
[[noreturn]] void raise_fault(const std::string& message, std::source_location loc = std::source_location::current());

// "file:line:column" of a Fault.
std::string fault_location_text(const std::source_location& loc);

} // namespace vantrel
