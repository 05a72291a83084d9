/*
 * Turns starting at login on or off for the current user by writing or deleting one desktop entry.
 * The file itself is the only state: the query looks for it and does not read its contents. Query,
 * enable and disable share autostart_entry_path, so they agree as long as the product name and the
 * environment stay the same.
 */
#include "shell/autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"

namespace fs = std::filesystem;

namespace vantrel::shell {

namespace {
// Quoting of an Exec argument of a desktop entry.
std::string exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // First pass: the quoting rules of Exec. A path with a$b becomes a\$b here and a\\$b after
        // the second pass.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    // Inside a desktop entry value, a backslash itself must be escaped once more.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        // A single % would begin a field code in Exec, so 50% is written as 50%%.
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

} // namespace

fs::path autostart_entry_path(const std::string& product_name) {
    fs::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is used instead.
    if (xdg && *xdg == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') throw AppError::message("cannot find the autostart folder: HOME is not set");
        config = fs::path(home) / ".config";
    }
    return config / "autostart" / (product_name + ".desktop");
}

std::string autostart_entry_text(const std::string& product_name, const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           product_name +
           "\n"
           "Comment=Start " +
           product_name +
           " when you log in\n"
           "Exec=" +
           exec_quote(executable.string()) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled(const std::string& product_name) {
    std::error_code ec;
    // With ec, a failed lookup reads as not enabled; a missing HOME still throws from
    // autostart_entry_path.
    return fs::is_regular_file(autostart_entry_path(product_name), ec);
}

void enable_autostart(const std::string& product_name, const fs::path& executable) {
    fs::path entry = autostart_entry_path(product_name);
    create_folder(entry.parent_path(), kUserFolderMode);
    write_file_atomic(entry, autostart_entry_text(product_name, executable), 0644);
}

void disable_autostart(const std::string& product_name) {
    fs::path entry = autostart_entry_path(product_name);
    // An entry that is already gone is the wanted result, so disabling twice succeeds.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) throw io_error_from_errno(errno);
}

} // namespace vantrel::shell
