// Downloads the page starts (a generated file offered under a name): the save chooser
// proposes the name, the file is written under a temporary name beside the chosen one and
// renamed into place once complete; a cancelled chooser writes nothing.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "records/json_reader.h"
#include "shell/debug_log.h"
#include "shell/window_gtk.h"

namespace vantrel::shell {
namespace {

struct PendingDownload {
    std::string target;    // the chosen path
    std::string temporary; // what the view writes to until it is done
    bool failed = false;
};

constexpr const char* kPendingKey = "vantrel-download";

PendingDownload* pending_of(WebKitDownload* download) {
    return static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(download), kPendingKey));
}

DialogOptions save_options(const std::string& suggested) {
    DialogOptions options;
    options.save = true;
    options.default_path = suggested;
    std::string ext = std::filesystem::path(suggested).extension().string();
    if (ext.size() > 1) options.filters.push_back({ext.substr(1), {ext.substr(1)}});
    return options;
}

// The chosen path of a chooser answer, or empty when it was cancelled or unreadable.
std::string chosen_path(const CommandReply& reply) {
    if (!reply.ok) {
        debug_log("download: " + reply.text);
        return {};
    }
    try {
        nlohmann::json value = records::parse_json_value(reply.text);
        return value.is_string() ? value.get<std::string>() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// A fresh, empty file beside the target for the view to write into.
std::string make_temporary(const std::string& target) {
    std::filesystem::path path(target);
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".part-XXXXXX")).string();
    int fd = g_mkstemp_full(pattern.data(), O_WRONLY, 0666); // the user's umask takes from it
    if (fd < 0) return {};
    close(fd);
    return pattern;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    if (auto* p = pending_of(download)) p->failed = true;
    debug_log(std::string("download failed: ") + (error ? error->message : "?"));
}

void on_finished(WebKitDownload* download, gpointer) {
    PendingDownload* p = pending_of(download);
    if (!p || p->temporary.empty()) return;
    if (p->failed) {
        g_unlink(p->temporary.c_str());
    } else if (g_rename(p->temporary.c_str(), p->target.c_str()) != 0) {
        debug_log("download: cannot move the file to " + p->target);
        g_unlink(p->temporary.c_str());
    }
    p->temporary.clear();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    g_object_ref(download);
    auto answer = [download](CommandReply reply) {
        std::string target = chosen_path(reply);
        std::string temporary = target.empty() ? std::string() : make_temporary(target);
        if (temporary.empty()) {
            // Cancelled, or no file can be made there: nothing is written.
            webkit_download_cancel(download);
        } else {
            PendingDownload* p = pending_of(download);
            p->target = target;
            p->temporary = temporary;
            webkit_download_set_allow_overwrite(download, TRUE);
            gchar* uri = g_filename_to_uri(temporary.c_str(), nullptr, nullptr);
            webkit_download_set_destination(download, uri ? uri : temporary.c_str());
            g_free(uri);
        }
        g_object_unref(download);
    };
    make_dialog_opener(native_dialog)(save_options(suggested ? suggested : "download"), std::move(answer));
    return TRUE; // the destination follows once the chooser has answered
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_object_set_data_full(G_OBJECT(download), kPendingKey, new PendingDownload,
                           [](gpointer p) { delete static_cast<PendingDownload*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace

void watch_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace vantrel::shell
