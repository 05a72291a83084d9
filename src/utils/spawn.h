#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Starts argv[0] (looked up on PATH) with stdin/stdout/stderr on /dev/null,
// without waiting for it; a background thread reaps it. Returns the system's
// error text when the program can't be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// The opener of files and folders on this desktop ("xdg-open", or
// $VANTREL_OPENER when set, which tests use).
std::string desktop_opener();

} // namespace vantrel
