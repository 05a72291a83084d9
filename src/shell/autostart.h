#pragma once
// Start with the system: an XDG autostart entry for the executable, without
// launch arguments.
#include <filesystem>
#include <string>

namespace vantrel::shell {

// $XDG_CONFIG_HOME/autostart (when absolute) or ~/.config/autostart, plus
// "<product name>.desktop". Throws AppError when neither can be named.
std::filesystem::path autostart_entry_path(const std::string& product_name);

bool autostart_enabled(const std::string& product_name);
// Writes the entry through a temporary file; throws AppError (io).
void enable_autostart(const std::string& product_name, const std::filesystem::path& executable);
// Removes the entry when present; throws AppError (io).
void disable_autostart(const std::string& product_name);

// The entry's text.
std::string autostart_entry_text(const std::string& product_name, const std::filesystem::path& executable);

} // namespace vantrel::shell
