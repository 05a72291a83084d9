// File dialogs of plugin:dialog|open and |save as GTK file choosers.
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/window_gtk.h"

namespace vantrel::shell {
namespace {

// Builds the chooser without showing it. The reference returned belongs to the caller;
// show_chooser passes it on to its response handler, which drops it. Save is tested before
// directory, so it decides the action when both are set.
GtkFileChooserNative* make_chooser(const DialogOptions& o, GtkWindow* parent) {
    GtkFileChooserAction action = o.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = o.title.value_or(o.save ? "Save" : o.directory ? "Choose a folder" : "Open");
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, o.multiple);
    // Limits the choice to files that have a local path, because chooser_answer asks for file
    // names and not for URIs.
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!o.directory) {
        for (const auto& f : o.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) {
                // Taken as it is, since the general case below would turn it into "*.*", which
                // matches no name without a dot, such as "README".
                if (ext == "*") {
                    gtk_file_filter_add_pattern(filter, "*");
                    continue;
                }
                // The patterns are case-sensitive, so an extension goes in twice: "Mp3" gives
                // "*.mp3" and "*.MP3". One without letters, such as "001", comes out the same both
                // ways and is added once.
                std::string lower, upper;
                for (char c : ext) {
                    lower += static_cast<char>(g_ascii_tolower(c));
                    upper += static_cast<char>(g_ascii_toupper(c));
                }
                gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            }
            // The chooser takes over the new filter's floating reference, so there is nothing to
            // unref here.
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    // An existing folder is opened in every mode. Any other path is split into folder and name for
    // a save, or preselected for an open if it exists; an open path that does not exist is
    // ignored.
    if (o.default_path && !o.default_path->empty()) {
        const std::string& p = *o.default_path;
        if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, p.c_str());
        } else if (o.save) {
            // A proposed name ("Project.mixconfig"), perhaps in a folder that exists.
            std::filesystem::path proposed(p);
            // A bare "Project.mixconfig" has no parent, so just the name is set. With
            // "/data/mixes/Project.mixconfig" the chooser also starts in /data/mixes if that
            // folder exists; if not, the name is still proposed.
            if (proposed.has_parent_path() && g_file_test(proposed.parent_path().c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(fc, proposed.parent_path().c_str());
            gtk_file_chooser_set_current_name(fc, proposed.filename().c_str());
        } else if (g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) {
            gtk_file_chooser_set_filename(fc, p.c_str());
        }
    }
    return d;
}

// Cancelling or closing the chooser gives null, the same answer as an accepted chooser without a
// file in single mode.
CommandReply chooser_answer(GtkFileChooserNative* d, gint response, bool multiple) {
    if (response != GTK_RESPONSE_ACCEPT) return reply_null();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* it = files; it; it = it->next) {
        // The JSON array makes its own string of the path, so GTK's copy can be freed at once; the
        // list cells are freed separately after the loop.
        paths.push_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(files);
    // File names on Linux are bytes and need not be UTF-8. The default dump would throw on such a
    // name, here in the middle of a GTK signal handler; this one puts in the replacement
    // character.
    auto dump = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // The shape follows the option and not the count: one file chosen with multiple set is still
    // ["/a/b.wav"], without it "/a/b.wav".
    if (multiple) return reply_json(dump(paths));
    return paths.empty() ? reply_null() : reply_json(dump(paths[0]));
}

} // namespace

namespace {

// Answers `done` from the chooser's response signal and lets the chooser go.
void show_chooser(GtkFileChooserNative* d, bool multiple, std::function<void(CommandReply)> done) {
    // Lives on the heap because show_chooser returns long before the user answers. The signal
    // connection owns it and deletes it through its destroy notify, so the handler must not.
    struct Pending {
        std::function<void(CommandReply)> done;
        bool multiple;
    };
    auto* pending = new Pending{std::move(done), multiple};
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
            auto* pd = static_cast<Pending*>(p);
            pd->done(chooser_answer(GTK_FILE_CHOOSER_NATIVE(dialog), response, pd->multiple));
            // Drops the reference from make_chooser, and only after chooser_answer has read the
            // files from the dialog.
            g_object_unref(dialog);
        }),
        pending, [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// Browser mode has no GTK loop of its own: the first dialog starts one on a
// thread that lives as long as the app. False when the display can't be opened.
bool start_gtk_thread() {
    // Callers that arrive during the first start wait for its result. A failure is kept too: later
    // calls return false without another try.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // Shared with the detached thread, because the caller can wake and leave this block while
        // set_value is still finishing over there.
        auto opened = std::make_shared<std::promise<bool>>();
        std::future<bool> result = opened->get_future();
        std::thread([opened] {
            if (!gtk_init_check(nullptr, nullptr)) {
                opened->set_value(false);
                return;
            }
            // Has to come before gtk_main, which blocks this thread; afterwards the caller would
            // wait in result.get() for as long as the loop runs.
            opened->set_value(true);
            gtk_main();
        }).detach();
        ready = result.get();
    });
    return ready;
}

} // namespace

bool message_dialog(const std::string& title, const std::string& text) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // Alone on purpose: there is no window to be transient for, and GTK's
    // notice about that is no news to the user.
    guint quiet = g_log_set_handler(
        "Gtk", G_LOG_LEVEL_MESSAGE, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // The text goes in as an argument of "%s", so a percent sign in it is shown and not read as a
    // format.
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(d));
    // gtk_dialog_run's loop has ended by now, so the events left from closing are worked off here;
    // otherwise the dialog could stay on screen after the return.
    gtk_widget_destroy(d);
    while (gtk_events_pending()) gtk_main_iteration();
    g_log_remove_handler("Gtk", quiet);
    return true;
}

// Returns before the user has answered, and `done` then runs on the GTK side. Only when the
// display can't be opened does it run at once, on the calling thread.
void native_dialog(const DialogOptions& options, std::function<void(CommandReply)> done) {
    if (GtkWindow* window = open_window()) {
        // Window mode: modal to the window, answered from the window's loop.
        GtkFileChooserNative* d = make_chooser(options, window);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        show_chooser(d, options.multiple, std::move(done));
        return;
    }
    // Browser mode with a display: the command loop goes on while the dialog is open.
    if (!start_gtk_thread()) {
        done(reply_error("cannot open a file dialog: the display can't be opened"));
        return;
    }
    // The options are copied, as the caller's reference may be gone when the GTK thread gets to
    // this. The chooser is also built there, not just shown.
    run_on_main([options, done = std::move(done)]() mutable {
        show_chooser(make_chooser(options, nullptr), options.multiple, std::move(done));
    });
}

} // namespace vantrel::shell
