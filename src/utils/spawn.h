#pragma once
// The one place a child process is made: clone(CLONE_VM | CLONE_VFORK) + exec
// of an argv vector (never a shell), so a start costs the same however large
// this process has grown; everything is prepared before, so the child only
// makes async-signal-safe calls until exec. The child gets stdin on /dev/null, a
// process group of its own, every signal at its default and none blocked.
//
// A tied child (every side program) also gets PR_SET_PDEATHSIG(SIGKILL) and
// its group is kept in a registry until the caller forgets it, so that every
// way out of the application can kill what is still running.
//
// PDEATHSIG fires when the thread that started the child ends, not the process. Tied
// children are started only by run_process, whose calling thread waits for
// the child to be reaped before it returns, and by a BackgroundChild, whose
// owner stops it on the thread that started it; so the starting thread always
// outlives its child (and the task pool's threads live as long as the app).
// A child meant to outlive its starting call must be started detached.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vantrel {

struct ChildSpec {
    std::string_view program;          // a path, or a bare name when search_path is set
    std::span<const std::string> args; // after the program name
    // Variables set (or replaced) in the child's copy of our environment.
    std::span<const std::pair<std::string, std::string>> env;
    const std::filesystem::path* working_dir = nullptr;
    bool search_path = false; // a name without "/" is looked up on PATH
    int stdout_fd = -1;       // -1: /dev/null
    int stderr_fd = -1;
    // Descriptors the child gets as its 3, 4, ... in this order, open across
    // the exec (a pipe to talk over); no other descriptor of ours crosses it.
    std::span<const int> inherit_fds;
    // Detached: a session of its own, no PDEATHSIG and not in the registry,
    // so what it starts survives us (the desktop opener: xdg-open may run
    // the viewer itself, in its own group, and that viewer is the user's).
    bool detached = false;
};

// Starts the child; its pid is also its process group id. Returns -1 with
// `error` set to the errno of what failed (the exec's own included, or
// EINVAL for a text with a NUL byte, which would reach the child cut short).
pid_t spawn_child(const ChildSpec& spec, int& error);

// Tests only: called on the starting thread once a child is started and
// before the start has recorded it or returned, every signal still blocked
// there (a thread held up at that point). nullptr: none.
void set_child_started_hook_for_tests(void (*hook)());

// Takes a tied child's group out of the registry. Call it before reaping the
// child: until then its pid, and with it the group id, cannot be reused.
void forget_child(pid_t pgid);

// SIGKILL to every registered group; tied starts from now on are killed and
// refused. Async-signal-safe: signal handlers call it.
void kill_all_children();

// Forks a guard process that waits for this process to be gone, however it
// ends (kill -9 and crashes included), and then kills every registered
// group: PDEATHSIG reaches only the direct children, not what they started.
// Call once at start-up, before any thread exists.
void start_child_guard();

// On each of the signals: kill_all_children and remove_live_temp_outputs
// (utils/temp_outputs.h), then whatever handled the signal before (the
// default action when nothing did). A signal that is ignored stays ignored.
// Call again after another handler was installed.
void kill_children_on_signals(std::initializer_list<int> signals);

// Starts argv[0] (looked up on PATH) detached with stdin/stdout/stderr on
// /dev/null, without waiting for it; a background thread reaps it. Returns
// the system's error text when the program can't be started.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// The opener of files and folders on this desktop ("xdg-open", or
// $VANTREL_OPENER when set, which tests use).
std::string desktop_opener();

} // namespace vantrel
