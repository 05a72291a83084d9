/*
 * Turns the JSON arguments of a dialog call into checked options, picks who answers the call, and
 * lists folders for a chooser drawn by the page. An opener tries the scripted answers first, then
 * the native dialog, and otherwise replies with the fixed text that sends the page to its own
 * chooser. That chooser's folder listing applies the same options, through the file name filter.
 * Bad options are thrown as exceptions, while script and listing failures come back as error
 * replies. The only state kept between calls is the position in the script.
 */
#include "shell/dialogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/dir_entries.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vantrel::shell {

namespace {
// An explicit null counts as a missing key, so the readers below fall back to their defaults for
// both. The pointer refers into `obj` and is valid only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    return (it == obj.end() || it->is_null()) ? nullptr : &*it;
}

bool read_flag(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (!v) return false;
    if (!v->is_boolean()) throw std::invalid_argument(std::string("`") + key + "` must be true or false");
    return v->get<bool>();
}

std::optional<std::string> read_text(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw std::invalid_argument(std::string("`") + key + "` must be a string");
    return v->get<std::string>();
}
} // namespace

DialogOptions read_dialog_options(const nlohmann::json& args) {
    DialogOptions o;
    if (!args.is_object()) return o;
    const auto* opts = member(args, "options");
    if (!opts) return o;
    if (!opts->is_object()) throw std::invalid_argument("`options` must be an object");
    // Only the keys read here reach the result; `save` is not among them and keeps its default of
    // false.
    o.multiple = read_flag(*opts, "multiple");
    o.directory = read_flag(*opts, "directory");
    o.default_path = read_text(*opts, "defaultPath");
    o.title = read_text(*opts, "title");
    if (const auto* filters = member(*opts, "filters")) {
        if (!filters->is_array()) throw std::invalid_argument("`filters` must be a list");
        for (const auto& f : *filters) {
            if (!f.is_object()) throw std::invalid_argument("each filter must be an object");
            DialogFilter df;
            df.name = read_text(f, "name").value_or("");
            if (const auto* ext = member(f, "extensions")) {
                if (!ext->is_array()) throw std::invalid_argument("`extensions` must be a list of strings");
                for (const auto& e : *ext) {
                    if (!e.is_string()) throw std::invalid_argument("`extensions` must be a list of strings");
                    df.extensions.push_back(e.get<std::string>());
                }
            }
            o.filters.push_back(std::move(df));
        }
    }
    return o;
}

CommandReply next_scripted_dialog_answer(const std::string& script) {
    static std::mutex mu;
    // One counter serves the whole process whatever the script path, so switching to another file
    // continues at the current position. The lock keeps two threads from taking the same element.
    static size_t next_index = 0;
    std::lock_guard lock(mu);
    std::ifstream in(script, std::ios::binary);
    if (!in) return reply_error("dialog script " + script + " cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, a syntax error yields a discarded value, which the next check
    // turns into an error reply.
    nlohmann::json answers = nlohmann::json::parse(ss.str(), nullptr, false);
    if (answers.is_discarded() || !answers.is_array())
        return reply_error("dialog script " + script + " must hold a JSON array");
    // The turn is used up only once the file has parsed as an array. An element of the wrong kind
    // still uses its turn, so the following call moves on to the next one.
    size_t index = next_index++;
    if (index >= answers.size()) return reply_null();
    const auto& a = answers[index];
    bool valid = a.is_null() || a.is_string() ||
                 (a.is_array() && std::all_of(a.begin(), a.end(), [](const auto& p) { return p.is_string(); }));
    if (!valid)
        return reply_error("dialog script " + script + ": element " + std::to_string(index) +
                           " must be a path, a list of paths or null");
    return reply_json(a.dump());
}

DialogOpener make_dialog_opener(DialogOpener native) {
    return [native = std::move(native)](const DialogOptions& options, std::function<void(CommandReply)> done) {
        // Looked up on every call, not when the opener is made, so a change of the variable takes
        // effect at the next dialog.
        const char* script = std::getenv("VANTREL_DIALOG_SCRIPT");
        if (script && *script) {
            done(next_scripted_dialog_answer(script));
            return;
        }
        if (native) {
            native(options, std::move(done));
            return;
        }
        done(reply_error(std::string(kDialogInPage)));
    };
}

bool dialog_admits_file(const DialogOptions& options, std::string_view name) {
    if (options.directory) return false;
    if (options.filters.empty()) return true;
    const std::string lower = ascii_lower(name);
    for (const auto& filter : options.filters)
        for (const auto& ext : filter.extensions) {
            if (ext == "*") return true;
            const std::string suffix = "." + ascii_lower(ext);
            // The name must be longer than the suffix: with "png", "a.PNG" passes but a file
            // called just ".png" does not. Comparing whole suffixes also lets an extension such as
            // "tar.gz" work.
            if (!ext.empty() && lower.size() > suffix.size() && lower.ends_with(suffix)) return true;
        }
    return false;
}

namespace {
std::optional<std::string> home_folder() {
    // A relative HOME is passed over in favour of the user database, because the listing accepts
    // absolute paths only.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return std::string(pw->pw_dir);
    return std::nullopt;
}

CommandReply listing_error(const std::string& folder, int error) {
    return reply_error("cannot list the folder " + to_valid_utf8(folder) + ": " + std::strerror(error));
}
} // namespace

CommandReply list_dialog_folder(const std::optional<std::string>& folder, const DialogOptions& options) {
    std::optional<std::string> asked = folder ? folder : home_folder();
    if (!asked) return reply_error("the home folder is not known; name a folder");
    // A NUL inside the string would cut the path short at c_str(), and another folder than the one
    // asked for would be listed.
    if (asked->empty() || asked->front() != '/' || asked->find('\0') != std::string::npos)
        return reply_error("the folder must be an absolute path: " + to_valid_utf8(*asked));
    char* real = ::realpath(asked->c_str(), nullptr);
    if (!real) return listing_error(*asked, errno);
    const std::string path(real);
    std::free(real);
    std::vector<DirEntry> found;
    // A non-zero result is passed on as the error number for the message.
    if (int error = read_dir_entries(path, found, true)) return listing_error(path, error);

    struct Shown {
        bool folder;
        std::string name;
    };
    std::vector<Shown> shown;
    for (const auto& e : found) {
        // A name the page cannot hold as text cannot be given back as a path.
        if (!is_valid_utf8(e.name)) continue;
        bool is_folder = e.type == DT_DIR, is_file = e.type == DT_REG;
        // The entry type of a link says nothing about its target, and some file systems report no
        // type at all. stat follows the link and settles both; an entry it cannot reach, such as a
        // dangling link, is left out.
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            struct stat sb {};
            if (::stat(join_dir_entry(path, e.name).c_str(), &sb) != 0) continue;
            is_folder = S_ISDIR(sb.st_mode);
            is_file = S_ISREG(sb.st_mode);
        }
        // Folders skip the filters so that the user can still walk through them; sockets, pipes
        // and devices are neither kind and drop out.
        if (is_folder || (is_file && dialog_admits_file(options, e.name))) shown.push_back({is_folder, e.name});
    }
    // Names compare byte by byte, so "Z" sorts before "a".
    std::sort(shown.begin(), shown.end(),
              [](const Shown& a, const Shown& b) { return a.folder != b.folder ? a.folder : a.name < b.name; });
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : shown) entries.push_back({{"name", e.name}, {"kind", e.folder ? "folder" : "file"}});
    // dump throws on text that is not UTF-8. Entry names were checked above, so only the path
    // needs converting.
    nlohmann::json out = {{"path", to_valid_utf8(path)}, {"entries", std::move(entries)}};
    return reply_json(out.dump());
}

} // namespace vantrel::shell
