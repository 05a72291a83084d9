#pragma once
// File dialogs of plugin:dialog|open and |save: their options, the scripted answers of
// VANTREL_DIALOG_SCRIPT, and the choice of who answers.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"

namespace vantrel::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    bool save = false; // asks for one path to write, which need not exist
    bool multiple = false;
    bool directory = false;
    std::vector<DialogFilter> filters;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// Reads the `options` object of the call (absent or null: defaults); throws
// std::invalid_argument with the reason.
DialogOptions read_dialog_options(const nlohmann::json& args);

// Answers path | [paths] | null (as JSON) later, from any thread, or an error.
using DialogOpener = std::function<void(const DialogOptions&, std::function<void(CommandReply)>)>;

// The next scripted answer from the JSON array in `script`: each call takes
// the next element; past the end, null. The file is re-read on every call.
CommandReply next_scripted_dialog_answer(const std::string& script);

// Scripted answers when VANTREL_DIALOG_SCRIPT is set, else `native` when
// given, else an error text.
DialogOpener make_dialog_opener(DialogOpener native);

} // namespace vantrel::shell
