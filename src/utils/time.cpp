/*
 * Turns system_clock time points into text through strftime; the UTC and local variants differ
 * only in how they get the calendar fields. The RFC 3339 and current-time forms are built on those
 * two. As strftime has no field below a second, the fraction is worked out separately and
 * appended.
 */
#include "utils/time.h"

#include <cstdio>
#include <ctime>

namespace vantrel {

namespace {
std::string strftime_tm(const std::tm& tm, const char* fmt) {
    char buf[128];
    // strftime returns 0 when the text and its terminator do not fit in the buffer, so an overlong
    // result comes out empty, not cut short.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}
} // namespace

std::string format_utc(std::chrono::system_clock::time_point t, const char* fmt) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return strftime_tm(tm, fmt);
}

std::string format_local(std::chrono::system_clock::time_point t, const char* fmt) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return strftime_tm(tm, fmt);
}

std::string format_rfc3339_seconds(std::chrono::system_clock::time_point t) {
    return format_utc(std::chrono::floor<std::chrono::seconds>(t), "%Y-%m-%dT%H:%M:%SZ");
}

std::string now_rfc3339() { return format_rfc3339_seconds(std::chrono::system_clock::now()); }

std::string format_rfc3339_fraction(std::chrono::system_clock::time_point t) {
    // floor rounds toward the past, so the remainder is not negative even before 1970: -0.25 s
    // splits into second -1 and 750000000 ns, written ".750".
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
    std::string out = format_utc(secs, "%Y-%m-%dT%H:%M:%S");
    if (nanos != 0) {
        char buf[24];
        if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", (long long)(nanos / 1000000));
        else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", (long long)(nanos / 1000));
        else std::snprintf(buf, sizeof buf, ".%09lld", (long long)nanos);
        out += buf;
    }
    out += "+00:00";
    return out;
}

std::string local_time_stamp(const char* fmt) { return format_local(std::chrono::system_clock::now(), fmt); }
std::string utc_time_stamp(const char* fmt) { return format_utc(std::chrono::system_clock::now(), fmt); }

} // namespace vantrel
