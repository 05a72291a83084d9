#pragma once
// File dialogs of plugin:dialog|open and |save: their options, the scripted answers of
// VANTREL_DIALOG_SCRIPT, the choice of who answers, and the folder listing of
// plugin:dialog|list, with which the page asks for paths itself where there is no
// native dialog.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The answer of a dialog call where no native dialog can be shown (browser mode
// without a display): the page shows its own path chooser instead.
inline constexpr std::string_view kDialogInPage = "no native file dialog: the page asks for the paths";

// Scripted answers when VANTREL_DIALOG_SCRIPT is set, else `native` when
// given, else kDialogInPage.
DialogOpener make_dialog_opener(DialogOpener native);

// Whether a dialog with these options offers a file of this name: folders-only
// dialogs offer none; otherwise a file whose extension one of the filters names
// (ASCII case aside; "*" names every one), or any file without filters.
bool dialog_admits_file(const DialogOptions& options, std::string_view name);

// The entries of `folder` (absolute; absent: the user's home folder) that a
// dialog with these options shows: its folders, and its files that
// dialog_admits_file lets through, links followed, folders first, by name.
// {"path":"<the folder, resolved>","entries":[{"name":…,"kind":"folder"|"file"},…]},
// or an error naming the folder and the reason.
CommandReply list_dialog_folder(const std::optional<std::string>& folder, const DialogOptions& options);

} // namespace vantrel::shell
