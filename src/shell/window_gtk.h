#pragma once
// What the parts of the desktop window share (built only with GTK3 +
// WebKitGTK 4.1): the stream behind asset replies and the file dialogs.
#include <gtk/gtk.h>

typedef struct _WebKitWebContext WebKitWebContext;

#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "shell/dialogs.h"

namespace vantrel::shell {

// A stream of exactly the slice's bytes, so a ranged asset reply carries no more.
GInputStream* slice_stream_new(std::shared_ptr<FileSlice> slice);

// The window while it is open, else null. GTK main thread only.
GtkWindow* open_window();

// Runs f on the thread that runs GTK's loop (at once when called there while
// that loop runs), after what other threads queued there before.
void run_on_main(std::function<void()> f);

// A GTK file chooser. With the window it is modal to it and answered from the
// window's loop; in browser mode it runs on a GTK thread of its own, so the
// command loop goes on while it is open. Answers path | [paths] | null.
void native_dialog(const DialogOptions& options, std::function<void(CommandReply)> done);

// A modal error dialog of its own, before any window; returns once closed.
// False when the display can't be opened.
bool message_dialog(const std::string& title, const std::string& text);

// Answers the context's downloads with the save chooser (or the scripted dialogs): the file
// is written under a temporary name and renamed to the chosen one once complete.
void watch_downloads(WebKitWebContext* context);

} // namespace vantrel::shell
