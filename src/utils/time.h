#pragma once
#include <chrono>
#include <string>

namespace vantrel {

// UTC to whole seconds with "Z": 2024-05-01T08:30:00Z.
std::string now_rfc3339();
std::string format_rfc3339_seconds(std::chrono::system_clock::time_point t);
// UTC with the shortest exact fraction of 3, 6 or 9 digits (none when zero) and "+00:00".
std::string format_rfc3339_fraction(std::chrono::system_clock::time_point t);
// strftime of the current local time ("%Y%m%d_%H%M%S").
std::string local_time_stamp(const char* fmt);
// strftime of the current UTC time ("%Y%m%d").
std::string utc_time_stamp(const char* fmt);
std::string format_utc(std::chrono::system_clock::time_point t, const char* fmt);
std::string format_local(std::chrono::system_clock::time_point t, const char* fmt);

} // namespace vantrel
