#include "shell/dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace vantrel::shell {

namespace {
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
    static size_t next_index = 0;
    std::lock_guard lock(mu);
    std::ifstream in(script, std::ios::binary);
    if (!in) return reply_error("dialog script " + script + " cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json answers = nlohmann::json::parse(ss.str(), nullptr, false);
    if (answers.is_discarded() || !answers.is_array())
        return reply_error("dialog script " + script + " must hold a JSON array");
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
        const char* script = std::getenv("VANTREL_DIALOG_SCRIPT");
        if (script && *script) {
            done(next_scripted_dialog_answer(script));
            return;
        }
        if (native) {
            native(options, std::move(done));
            return;
        }
        done(reply_error("no file dialog is available without a display; "
                         "choose the file in the desktop window or set VANTREL_DIALOG_SCRIPT"));
    };
}

} // namespace vantrel::shell
