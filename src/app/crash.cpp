/*
 * Writes crash records and application log lines below the logs folder. Ordinary code and the
 * terminate handler build a CrashRecord, replace sensitive lines and append it as one line of
 * JSON. A fatal signal may have struck inside the allocator, so its handler uses none of that:
 * install_panic_hook fills fixed buffers in advance, and the handler assembles an equivalent line
 * from them by hand. Both routes append to the same crash file, one per UTC day. Until
 * install_panic_hook has run, neither handler is in place.
 */
#include "app/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "records/record_engine.h"
#include "utils/app_error.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel {
namespace {
// One line of the crash log; members in key order.
struct CrashRecord {
    std::string app_version;
    std::string arch = "x86_64";
    // Both memory members stay empty when the system query fails, so a reader can tell unknown
    // from zero.
    std::optional<uint64_t> available_memory_bytes;
    std::optional<std::string> current_page;
    std::string event_type;
    std::optional<int64_t> exit_code;
    std::string message;
    std::string os;
    std::optional<std::string> signal;
    std::optional<std::string> stack;
    std::optional<std::string> task_status;
    std::string timestamp;
    std::optional<uint64_t> total_memory_bytes;
};
} // namespace
} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(CrashRecord)

VANTREL_RECORD_FIELDS(CrashRecord, "CrashRecord") {
    using R = CrashRecord;
    using P = Presence;
    // on_fatal_signal spells out these same keys in this order as literal text, so a change to the
    // list needs the same change there.
    return {
        field<&R::app_version>("app_version"),
        field<&R::arch>("arch"),
        field<&R::available_memory_bytes, P::optional>("available_memory_bytes"),
        field<&R::current_page, P::optional>("current_page"),
        field<&R::event_type>("event_type"),
        field<&R::exit_code, P::optional>("exit_code"),
        field<&R::message>("message"),
        field<&R::os>("os"),
        field<&R::signal, P::optional>("signal"),
        field<&R::stack, P::optional>("stack"),
        field<&R::task_status, P::optional>("task_status"),
        field<&R::timestamp>("timestamp"),
        field<&R::total_memory_bytes, P::optional>("total_memory_bytes"),
    };
}
} // namespace vantrel::records

namespace vantrel {

namespace {

std::string os_text() {
    struct utsname u {};
    if (uname(&u) != 0) return "Linux (version unavailable)";
    return std::string("Linux ") + u.release;
}

struct Memory {
    bool ok = false;
    uint64_t total = 0, available = 0;
};

// The kernel counts memory in units of mem_unit bytes: a totalram of 4194304 with a unit of 4096
// is 17179869184 bytes. A unit of 0 is taken as 1. Available here means free plus buffers, without
// the page cache.
Memory query_memory() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return {};
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return {true, uint64_t(si.totalram) * unit, (uint64_t(si.freeram) + uint64_t(si.bufferram)) * unit};
}

// Keeps an absent value absent instead of turning it into an empty string.
std::optional<std::string> redacted(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return redact_sensitive_lines(*v);
}

// Appends the whole line with one write so concurrent writers never interleave.
void append_line(const fs::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) throw io_error_from_errno(errno);
    std::string data = line + "\n";
    ssize_t n = ::write(fd, data.data(), data.size());
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (n < 0) throw io_error_from_errno(err);
    // A short write sets no errno, so it is reported as a plain I/O error.
    if (size_t(n) != data.size()) throw io_error_from_errno(EIO);
}

} // namespace

// Replaces each line that contains one of four words, in any ASCII case, and keeps the others.
// "a\r\nToken: x\nb" becomes "a\n[redacted sensitive line]\nb". Matching is by substring, so
// "tokenizer" hides its line too. A final line break is dropped, because the loop ends once start
// reaches the end of the text.
std::string redact_sensitive_lines(std::string_view text) {
    // Cutting first bounds both the scan and the size of the log line; what lies past the cut is
    // dropped, not marked.
    text = utf8_prefix(text, 24000);

    std::string out;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string lower = ascii_lower(line);
        bool sensitive = lower.find("password") != std::string::npos || lower.find("token") != std::string::npos ||
                         lower.find("cookie") != std::string::npos || lower.find("authorization") != std::string::npos;
        // The flag is needed because out may still be empty after a blank first line, and that
        // line's break must be kept.
        if (!first) out += '\n';
        first = false;
        if (sensitive) out += "[redacted sensitive line]";
        else out.append(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The text members pass through redaction here, so callers hand over the raw event. The time is a
// parameter so that the record and the file name chosen by write_crash_report come from the same
// instant and cannot fall on different days.
std::string build_crash_record(const DiagnosticEvent& e, std::chrono::system_clock::time_point now) {
    Memory mem = query_memory();
    CrashRecord rec;
    rec.app_version = kAppVersion;
    if (mem.ok) {
        rec.available_memory_bytes = mem.available;
        rec.total_memory_bytes = mem.total;
    }
    rec.current_page = redacted(e.current_page);
    rec.event_type = redact_sensitive_lines(e.event_type);
    rec.exit_code = e.exit_code;
    rec.message = redact_sensitive_lines(e.message);
    rec.os = os_text();
    rec.signal = redacted(e.signal);
    rec.stack = redacted(e.stack);
    rec.task_status = redacted(e.task_status);
    rec.timestamp = format_rfc3339_fraction(now);
    return records::compact_text(rec);
}

// Runs before every report and log line, so a folder deleted while the program runs comes back.
// The mode is set again after creation because a folder that already existed may have a looser
// one.
void ensure_log_folders(const fs::path& logs_dir) {
    create_folder(logs_dir, kPrivateFolderMode);
    restrict_to_owner(logs_dir);
    for (const char* sub : {"app", "crash", "ffmpeg", "whisper", "link-extract"}) {
        create_folder(logs_dir / sub, kPrivateFolderMode);
        restrict_to_owner(logs_dir / sub);
    }
}

fs::path write_crash_report(const fs::path& logs_dir, const DiagnosticEvent& event) {
    ensure_log_folders(logs_dir);
    auto now = std::chrono::system_clock::now();
    fs::path file = logs_dir / "crash" / ("crash-" + format_utc(now, "%Y%m%d") + ".log");
    append_line(file, build_crash_record(event, now));
    return file;
}

// Logging must not disturb its caller, so every failure, a full disk or a missing folder included,
// is swallowed and the line is lost.
void write_app_log_line(const fs::path& logs_dir, std::string_view text) noexcept {
    try {
        ensure_log_folders(logs_dir);
        auto now = std::chrono::system_clock::now();
        // Redaction has to come before the line breaks are flattened: it works line by line, and
        // on flattened text one sensitive word would blank the whole message.
        std::string line = format_rfc3339_seconds(now) + " " + redact_sensitive_lines(text);
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        append_line(logs_dir / "app" / ("app-" + format_utc(now, "%Y%m%d") + ".log"), line);
    } catch (...) {}
}

fs::path start_time_crash_logs_dir(const fs::path& exe_dir) {
    // The root the setup will use, by the same rules and without making it: a
    // record must never bring a new root beside a legacy one, which the next
    // start would then take (empty) for the user's.
    try {
        return locate_app_paths_in(exe_dir).logs_dir;
    } catch (const AppError&) {}
    // Reached when no per-user base can be found; an empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "FendrimVantrel" / "logs";
}

fs::path start_time_crash_logs_dir() {
    fs::path exe_dir;
    try {
        exe_dir = executable_dir();
    } catch (const AppError&) {
        // Without the executable's folder only the per-user rules apply.
    }
    // An empty exe_dir is never portable, so a failure above leads to the per-user root.
    return start_time_crash_logs_dir(exe_dir);
}

// Unknown keys are ignored. The optional members may be missing or null, while event_type and
// message must both be present; if both are missing, event_type is the one reported.
DiagnosticEvent read_diagnostic_event_value(const nlohmann::json& v) {
    if (!v.is_object()) throw records::ReadError(records::invalid_type_message(v, "struct DiagnosticEvent"));
    DiagnosticEvent e;
    auto opt_text = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) return std::nullopt;
        return records::read_string_value(*it);
    };
    // Members are met in key order, so report the first bad one the same way.
    bool have_type = false, have_message = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        if (k == "event_type") {
            e.event_type = records::read_string_value(*it);
            have_type = true;
        } else if (k == "message") {
            e.message = records::read_string_value(*it);
            have_message = true;
        } else if (k == "exit_code") {
            if (!it->is_null()) e.exit_code = records::read_i64_value(*it);
        } else if (k == "stack") e.stack = opt_text("stack");
        else if (k == "current_page") e.current_page = opt_text("current_page");
        else if (k == "task_status") e.task_status = opt_text("task_status");
        else if (k == "signal") e.signal = opt_text("signal");
    }
    if (!have_type) throw records::ReadError("missing field `event_type`");
    if (!have_message) throw records::ReadError("missing field `message`");
    return e;
}

// ---------------------------------------------------------------------------
// The crash hook.

namespace {

// Read by on_terminate alone. The signal handler uses the character arrays below, since building a
// path may allocate.
fs::path g_hook_dir;
std::terminate_handler g_previous_terminate = nullptr;

// Prepared at install time so the signal handler only formats numbers and writes.
char g_sig_dirs[7][4096];
// Entries in use, ordered from the outermost folder inwards so that each mkdir finds its parent.
int g_sig_dir_count = 0;
char g_sig_prefix[512]; // crash dir path + "/crash-"
char g_sig_os[300];
// Never reset: the first fatal signal writes a record, and a second one, raised by another thread
// or by the handler itself, goes straight to the default action.
std::atomic<bool> g_in_signal{false};

// Cuts s to cap - 1 bytes and always terminates it; cap must be at least 1.
void copy_cstr(char* dst, size_t cap, const std::string& s) {
    size_t n = std::min(cap - 1, s.size());
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Civil date from days since 1970-01-01 (async-signal-safe arithmetic).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
    // Shifts the origin to 0000-03-01. With years starting in March the leap day falls at the end,
    // so month lengths follow one formula. Day 19723 becomes 739191, which is era 5 with 8706 days
    // left; that gives year 23 of the era and day 306 of it, so mp is 10 and the result is
    // 2024-01-01.
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long yy = (long long)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one.
    y = int(yy + (m <= 2));
}

// Text builder on the stack for the signal handler. What does not fit is dropped, and no
// terminator is added, so a user of data as a C string must add one.
struct Buf {
    char data[2048];
    size_t len = 0;
    void put(const char* s) {
        while (*s && len < sizeof data) data[len++] = *s++;
    }
    // Digits are produced from the last to the first, padded with zeros up to width and then
    // copied in reverse: num(7, 2) gives "07". The do loop makes 0 print as "0". The 24 bytes hold
    // the 20 digits of the largest value; width must not exceed them.
    void num(unsigned long long v, int width = 0) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width) tmp[n++] = '0';
        while (n && len < sizeof data) data[len++] = tmp[--n];
    }
};

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGNAL";
    }
}

// Everything in here has to work while the heap or a lock may be in a broken state, so it uses
// system calls, stack buffers and the arrays filled at install time. Whether or not a record could
// be written, the end restores the default action and raises the signal again, so the process
// still dies of the original signal.
void on_fatal_signal(int sig) {
    if (!g_in_signal.exchange(true)) {
        // Results are ignored: folders that already exist make mkdir fail harmlessly, and a real
        // failure shows up when the file is opened.
        for (int i = 0; i < g_sig_dir_count; ++i) ::mkdir(g_sig_dirs[i], kPrivateFolderMode);
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Whole days give the date and the remainder the time of day, both in UTC; localtime is
        // avoided because it may take locks.
        long long days = ts.tv_sec / 86400;
        long long rem = ts.tv_sec % 86400;
        int y;
        unsigned mo, d;
        civil_from_days(days, y, mo, d);

        Buf path;
        path.put(g_sig_prefix);
        path.num(unsigned(y), 4);
        path.num(mo, 2);
        path.num(d, 2);
        path.put(".log");
        path.data[std::min(path.len, sizeof path.data - 1)] = 0;

        struct sysinfo si {};
        bool mem_ok = sysinfo(&si) == 0;
        unsigned long long unit = si.mem_unit ? si.mem_unit : 1;

        Buf rec;
        rec.put("{\"app_version\":\"");
        rec.put(kAppVersion);
        rec.put("\",\"arch\":\"x86_64\",\"available_memory_bytes\":");
        if (mem_ok) rec.num((unsigned long long)(si.freeram + si.bufferram) * unit);
        else rec.put("null");
        rec.put(",\"current_page\":null,\"event_type\":\"");
        rec.put(kEventNativeFault);
        rec.put("\",\"exit_code\":null,\"message\":\"fatal signal ");
        rec.put(signal_name(sig));
        rec.put("\",\"os\":\"");
        rec.put(g_sig_os);
        rec.put("\",\"signal\":\"");
        rec.put(signal_name(sig));
        rec.put("\",\"stack\":null,\"task_status\":null,\"timestamp\":\"");
        rec.num(unsigned(y), 4);
        rec.put("-");
        rec.num(mo, 2);
        rec.put("-");
        rec.num(d, 2);
        rec.put("T");
        rec.num((unsigned long long)(rem / 3600), 2);
        rec.put(":");
        rec.num((unsigned long long)(rem % 3600 / 60), 2);
        rec.put(":");
        rec.num((unsigned long long)(rem % 60), 2);
        // The shortest exact fraction of 3, 6 or 9 digits, as in every other record.
        unsigned long long ns = (unsigned long long)ts.tv_nsec;
        if (ns != 0) {
            rec.put(".");
            // The width keeps leading zeros: 5000000 ns is written as ".005", 120500000 as
            // ".120500" and 1 as ".000000001". Zero nanoseconds leave out the point as well.
            if (ns % 1000000 == 0) rec.num(ns / 1000000, 3);
            else if (ns % 1000 == 0) rec.num(ns / 1000, 6);
            else rec.num(ns, 9);
        }
        rec.put("+00:00\",\"total_memory_bytes\":");
        if (mem_ok) rec.num((unsigned long long)si.totalram * unit);
        else rec.put("null");
        rec.put("}\n");

        int fd = ::open(path.data, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0) {
            // One write with O_APPEND keeps the line whole among other writers. The result is
            // dropped because nothing more can be done at this point.
            ssize_t ignored = ::write(fd, rec.data, rec.len);
            (void)ignored;
            ::close(fd);
        }
    }
    // Hand over to the default action (core dump / termination).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Runs as an ordinary function, not in signal context, so it can use the full record builder. A
// failure while reporting must not stop the handover to the earlier handler; abort follows if
// there is none or if it returns.
void on_terminate() {
    try {
        write_crash_report(g_hook_dir, fault_event(kEventNativeFault, std::current_exception()));
    } catch (...) {}
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

} // namespace

// Turns an exception into an event. A null pointer, or a payload that is neither a Fault nor a
// std::exception, such as a thrown int, keeps the default message. Only a Fault brings a source
// location, which goes into stack.
DiagnosticEvent fault_event(const char* event_type, std::exception_ptr fault) {
    DiagnosticEvent e;
    e.event_type = event_type;
    e.message = "fault without a text payload";
    if (fault) {
        try {
            std::rethrow_exception(fault);
        } catch (const Fault& f) {
            e.message = f.what();
            e.stack = fault_location_text(f.location);
        } catch (const std::exception& x) {
            e.message = x.what();
        } catch (...) {}
    }
    return e;
}

// Gives "file:line:column", for example "a.cpp:12:5".
std::string fault_location_text(const std::source_location& loc) {
    return std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column());
}

void raise_fault(const std::string& message, std::source_location loc) { throw Fault(message, loc); }

// Fills every buffer before the handlers are installed, so a signal arriving right afterwards
// finds them complete.
void install_panic_hook(const fs::path& logs_dir) {
    g_hook_dir = logs_dir;
    // Every folder from the root down to logs/crash, for mkdir in the handler.
    std::vector<fs::path> chain;
    // Walks upwards from the crash folder and stops below the filesystem root, so the deepest
    // folder is first in chain and the next loop reads it backwards.
    for (fs::path p = logs_dir / "crash"; !p.empty() && p != p.root_path(); p = p.parent_path()) chain.push_back(p);
    g_sig_dir_count = 0;
    for (auto it = chain.rbegin(); it != chain.rend() && g_sig_dir_count < 7; ++it) {
        // Only the seven deepest folders fit. Of nine, the two outermost are skipped, as those are
        // the likeliest to exist already.
        if (std::distance(it, chain.rend()) > 7) continue;
        copy_cstr(g_sig_dirs[g_sig_dir_count++], sizeof g_sig_dirs[0], it->string());
    }
    copy_cstr(g_sig_prefix, sizeof g_sig_prefix, (logs_dir / "crash" / "crash-").string());
    copy_cstr(g_sig_os, sizeof g_sig_os, os_text());

    g_previous_terminate = std::set_terminate(on_terminate);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // The handler is removed as it is entered, so the same fault inside it ends the process
    // instead of recursing.
    sa.sa_flags = SA_RESETHAND;
    // SIGABRT is not in the list: on_terminate ends in abort after writing its own report, and a
    // handler here would add a second record for the same fault.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

} // namespace vantrel
