// Start-up: crash recording first, then the data folder's lock, then the shell
// with its plugins, setup hook and command handler; the shell's event loop owns
// the process from there.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <pthread.h>

#include "app/app_paths.h"
#include "app/crash.h"
#include "app/dispatch.h"
#include "app/folder_lock.h"
#include "database/app_setup.h"
#include "features/command_table.h"
#include "features/queue/queue_service.h"
#include "features/transcription/speech_service.h"
#include "features/watermark/watermark_service.h"
#include "shell/app.h"
#include "shell/page_table.h"
#include "utils/spawn.h"
#include "utils/temp_outputs.h"

namespace {

struct ConfigJob {
    const vantrel::shell::PageTable* pages;
    const std::filesystem::path* crash_dir;
    std::optional<vantrel::shell::AppConfig> config;
    bool faulted = false;
};

void* build_config_thread(void* p) {
    auto* job = static_cast<ConfigJob*>(p);
    try {
        job->config = vantrel::shell::build_app_config(*job->pages);
    } catch (...) {
        // Recorded on the faulting thread, as the crash hook would.
        job->faulted = true;
        try {
            vantrel::write_crash_report(*job->crash_dir,
                                        vantrel::fault_event(vantrel::kEventNativeFault, std::current_exception()));
        } catch (...) {}
    }
    return nullptr;
}

// The configuration is built on a thread of its own whose stack is a fixed
// 8 MiB, so the builder never depends on the stack limit the process was
// started with. A fault in it is recorded there and start-up ends.
std::optional<vantrel::shell::AppConfig> build_config_on_own_stack(const vantrel::shell::PageTable& pages,
                                                                   const std::filesystem::path& crash_dir) {
    ConfigJob job{&pages, &crash_dir, std::nullopt, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t th;
    int rc = pthread_create(&th, &attr, build_config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) vantrel::raise_fault("unable to create thread with 8MiB stack");
    pthread_join(th, nullptr);
    if (job.faulted) return std::nullopt;
    return job.config;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    // Freed memory stays while a call runs instead of going back to the system
    // and faulting in again: a large project's load or save makes and drops
    // tens of MiB each time. Once a large call is over the dispatcher and the
    // server give it back (utils/memory_return.h).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // glibc gives each thread that meets a busy arena one of its own, up to 8
    // per core, and with the trim threshold above each keeps what a large
    // call left in it: dozens of pool threads reading big arguments grew the
    // app by hundreds of MiB. Two arenas serve the event loop and the pool:
    // few threads allocate at once here (most wait on child programs).
    mallopt(M_ARENA_MAX, 2);
    // First, while this is the only thread: the guard that outlives a kill -9.
    start_child_guard();
    kill_children_on_signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    const std::filesystem::path crash_dir = start_time_crash_logs_dir();
    // From here an uncaught exception or a fatal signal (SIGSEGV, SIGBUS,
    // SIGFPE, SIGILL) leaves a crash record in crash_dir before the process ends.
    install_panic_hook(crash_dir);
    const shell::RunOptions options = shell::parse_run_options(argc, argv);
    // One app per data folder, held before the database opens or anything in
    // the folder is cleaned up; a folder that is there but cannot be locked is
    // refused as a held one. A folder that cannot be located or made is the
    // setup's to report, with its reason.
    try {
        const AppPaths paths = locate_app_paths_in(executable_dir());
        const FolderLock lock = lock_data_folder(paths);
        std::error_code ec;
        if (lock == FolderLock::HeldElsewhere ||
            (lock == FolderLock::Unavailable && std::filesystem::is_directory(paths.data_dir, ec)))
            return shell::refuse_start(options, app_title_text(), data_folder_in_use_text(paths.root_dir));
    } catch (const AppError&) {}

    shell::App app;
    Dispatcher dispatcher(command_table(), app.spawner(), crash_dir);

    app.plugin("dialog").plugin("autostart").plugin("fs").plugin("shell");
    // The folders first, so that the page can be served while the database is migrated.
    std::optional<AppPaths> paths;
    app.setup([&](shell::App&) {
        paths = resolve_app_paths_in(executable_dir());
        // Nothing of the folder is used without its lock.
        if (!holds_data_folder_lock(*paths)) throw AppError::message(data_folder_in_use_text(paths->root_dir));
    });
    app.late_setup([&](shell::App& a) {
        auto state = setup_app_state(std::move(*paths), a.resource_dir());
        // Nothing renders yet: what a cut-off run left is taken up again.
        queue::recover_after_restart(*state);
        speech::remove_transcription_leftovers(state->paths);
        // What a killed tool job left in the user's folders, before any job
        // starts; only by the one process that holds the data folder.
        if (holds_data_folder_lock(state->paths)) {
            use_temp_output_journal(state->paths.data_dir / kTempOutputJournalFile);
            watermark::remove_work_leftovers(state->paths);
        }
        dispatcher.set_state(state);
        a.manage(state);
    });
    app.invoke_handler([&](CommandCall call) { return dispatcher.dispatch(std::move(call)); });
    app.immediate_commands([&](const std::string& name) { return dispatcher.runs_at_once(name); });

    auto config = build_config_on_own_stack(shell::embedded_page_table(), crash_dir);
    if (!config) {
        std::fputs("vantrel: building the generated application configuration failed\n", stderr);
        return 101;
    }

    std::string error = app.run(std::move(*config), options);
    // Before the pool's threads are joined: they may be waiting on children.
    kill_all_children();
    remove_live_temp_outputs();
    DiagnosticEvent event;
    event.event_type = kEventShellRunFailed;
    event.message = error;
    try {
        write_crash_report(crash_dir, event);
    } catch (...) {}
    std::cerr << "vantrel: the desktop shell failed to run: " << error << std::endl;
    // A failed run is a failure for whoever started us.
    return 1;
}
