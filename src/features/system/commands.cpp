/*
 * Carries out the system commands of the desktop program: writing a diagnostic, opening an output
 * file, its folder or the log folder, and starting the environment jobs. register_system_commands
 * ties command names to lambdas that unpack the arguments, call a body and turn its result into a
 * reply. The bodies signal failure by throwing AppError, so a null reply means that the body
 * returned normally. The open functions test their path before passing it on to be opened.
 */
#include "features/system/commands.h"

#include "app/crash.h"
#include "features/system/environment_service.h"
#include "utils/spawn.h"
#include "utils/utf8.h"
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vantrel {

fs::path write_renderer_diagnostic(const AppState& state, const DiagnosticEvent& event) {
    return write_crash_report(state.paths.logs_dir, event);
}

namespace {
// A text with a NUL names no file: the system call would see only the part before it.
bool stat_exact(const std::string& path, struct stat& st) {
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder. A failed stat,
    // whatever its reason, gives false.
    return stat_exact(p.native(), st) && S_ISDIR(st.st_mode);
}
} // namespace

void open_output_file(AppHandle* app, const std::string& output_path) {
    struct stat st {};
    // Empty, relative, missing and non-regular paths share one message. The mode test has to come
    // after stat_exact, which fills st.
    if (output_path.empty() || output_path[0] != '/' || !stat_exact(output_path, st) || !S_ISREG(st.st_mode))
        throw AppError::message("输出文件不存在");
    // The default program for a file could be the file itself; never run one.
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) throw AppError::message("打开输出文件失败：不会打开可执行文件");
    // With an app handle the file is opened through it; without one the desktop opener is spawned.
    // Both answer nothing on success and an error text on failure.
    std::optional<std::string> err =
        app ? app->open_path(output_path) : spawn_detached({desktop_opener(), output_path});
    if (err) throw AppError::message("打开输出文件失败：" + *err);
}

void open_output_folder(const std::string& output_path) {
    if (output_path.empty()) throw AppError::message("输出文件路径为空");
    if (output_path[0] != '/') throw AppError::message("输出文件路径必须是绝对路径");
    fs::path p(output_path);
    fs::path folder;
    // A path that is itself a folder is opened as it stands. Anything else, even a file that is
    // gone by now, leads to its parent.
    if (is_dir(p)) {
        folder = p;
    } else {
        // The parent of "/a/b/" is "/a", as for "/a/b".
        std::string name = output_path;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        // Without the trimming, the parent of "/a/b/" would come out as "/a/b", the very path that
        // is not a folder.
        folder = fs::path(name).parent_path();
        if (folder.empty() || folder == p) throw AppError::message("无法确定输出文件所在目录");
    }
    // The parent was derived from text alone, so it may not exist either.
    if (!is_dir(folder)) throw AppError::message("输出目录不存在：" + path_text(folder));
    if (auto err = spawn_detached({desktop_opener(), folder.native()}))
        throw AppError::message("打开输出目录失败：" + *err);
}

void open_log_directory(const AppState& state) {
    const fs::path& logs = state.paths.logs_dir;
    if (!is_dir(logs)) throw AppError::message("日志目录不存在");
    if (auto err = spawn_detached({desktop_opener(), logs.native()}))
        throw AppError::message("打开日志目录失败：" + *err);
}

void register_system_commands(CommandTable& t) {
    t.add("write_renderer_diagnostic", CommandMode::Sync, [](CommandContext& c) {
        DiagnosticEvent e = c.args.record("event", read_diagnostic_event_value);
        return reply_text(path_text(write_renderer_diagnostic(c.st(), e)));
    });
    t.add("open_log_directory", CommandMode::Sync, [](CommandContext& c) {
        open_log_directory(c.st());
        return reply_null();
    });
    t.add("open_output_file", CommandMode::Sync, [](CommandContext& c) {
        open_output_file(c.app, c.args.text("outputPath"));
        return reply_null();
    });
    t.add("open_output_folder", CommandMode::Sync, [](CommandContext& c) {
        open_output_folder(c.args.text("outputPath"));
        return reply_null();
    });
    t.add("get_environment_report", CommandMode::Async,
          [](CommandContext& c) { return reply_json(write_environment_report_compact(check_environment(c.st()))); });
    t.add("run_encoder_self_test", CommandMode::Async, [](CommandContext& c) {
        return reply_json(write_encoder_test_results_compact(run_encoder_self_test(c.st())));
    });
    t.add("export_diagnostic_report", CommandMode::Async,
          [](CommandContext& c) { return reply_text(path_text(export_diagnostic_report(c.st()))); });
}

} // namespace vantrel
