/*
 * Sends JSON commands to a browser over one pipe and picks their replies out of the messages that
 * come back on another. A caller builds a command with command_text, passes it to send, then has
 * read_devtools_reply call next until a message with the right session and id turns up. Received
 * bytes stay in the pipe object's buffer between calls, so messages are handed out in the order
 * they came. Reads and writes share close(), after which both descriptors are -1 and sends fail at
 * once.
 */
#include "sidecar/devtools_pipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/utf8.h"

namespace vantrel::sidecar {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::chrono::milliseconds kTick{20}; // how often a wait without a wake descriptor looks at the cancel flag
constexpr size_t kMaxMessage = 64u << 20;

} // namespace

DevToolsPipe::DevToolsPipe(int out, int in) : out_(out), in_(in) {
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK); // so a send keeps its time limit
}

std::optional<std::string> DevToolsPipe::send(std::string text, milliseconds limit) {
    if (out_ < 0) return std::string("DevTools connection closed");
    // The NUL ends the message for the reader. The JSON text holds none itself, because a dump
    // escapes control characters.
    text.push_back('\0');
    // A write to a pipe whose reader is gone raises SIGPIPE in this
    // thread, which would end the app: held blocked, and taken back if it came.
    sigset_t pipe_signal, old, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    ::sigpending(&pending);
    // A SIGPIPE that was already waiting did not come from this write, so it must not be taken
    // back below.
    const bool was_pending = sigismember(&pending, SIGPIPE);
    bool broken = false;
    std::optional<std::string> error;
    const auto deadline = Clock::now() + limit;
    for (size_t done = 0; done < text.size() && !error;) {
        const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            broken = errno == EPIPE;
            error = io_error_from_errno(errno).detail();
            break;
        }
        // Full: wait for the browser to read.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        // The time left is rounded up: 0.4 ms becomes a poll of 1 ms, where 0 would count as timed
        // out too early. An interrupted poll just leads to another write attempt.
        pollfd p{out_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
            error = "DevTools send timed out";
            close();
        }
    }
    // The signal has to be taken while it is still blocked; restoring the old mask first would
    // deliver it. The zero timeout keeps this from waiting if none is there.
    if (broken && !was_pending) {
        const timespec zero{};
        while (::sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

// A complete message in the buffer comes first, even when the pipe has ended, the flag is set or
// the deadline has passed. Only when there is none are end, size, cancel and deadline looked at,
// in that order.
DevToolsPipe::Frame DevToolsPipe::next(Clock::time_point deadline, const CancelFlag* cancel) {
    Frame f;
    for (;;) {
        // Starts behind the bytes already searched, so a large message arriving in many chunks is
        // not scanned from its beginning each time.
        const size_t end = buffer_.find('\0', scanned_);
        if (end != std::string::npos) {
            f.text = to_valid_utf8(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 1);
            // What remains after the erase has not been searched and may already hold the next
            // message.
            scanned_ = 0;
            return f;
        }
        scanned_ = buffer_.size();
        if (in_ < 0) {
            f.closed = true;
            return f;
        }
        // Reached only without a NUL in the buffer, so the limit of 64 MiB applies to a single
        // unfinished message and not to several waiting ones.
        if (buffer_.size() > kMaxMessage) {
            close();
            f.error = "DevTools message too large";
            return f;
        }
        if (cancel && *cancel && (*cancel)->load()) {
            f.end = WaitEnd::Cancelled;
            return f;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            f.end = WaitEnd::TimedOut;
            return f;
        }
        const int wake = cancel && *cancel ? (*cancel)->wake_fd() : -1;
        auto left = std::chrono::ceil<milliseconds>(deadline - now);
        // With 500 ms left and no wake descriptor, the poll lasts 20 ms and the loop then looks at
        // the flag again.
        if (cancel && *cancel && wake < 0) left = std::min(left, kTick);
        pollfd p[2] = {{in_, POLLIN, 0}, {wake, POLLIN, 0}};
        // A timeout, an interruption and a wake all go back to the top, where the flag and the
        // deadline are checked; the wake descriptor is not read here.
        if (::poll(p, wake >= 0 ? 2 : 1, int(left.count())) <= 0 || p[0].revents == 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(in_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, size_t(n));
        } else if (n == 0) {
            ::close(in_); // what came before the end is still handed out
            in_ = -1;
        } else if (errno != EINTR && errno != EAGAIN) {
            // The text is made before close(), which could change errno.
            f.error = io_error_from_errno(errno).detail();
            close();
            return f;
        }
    }
}

// Can be called repeatedly, as each descriptor is set to -1 once closed. The buffer is kept, so
// next can still hand out complete messages from it.
void DevToolsPipe::close() {
    for (int* fd : {&out_, &in_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

std::string command_text(int64_t id, const char* method, std::optional<json> params, const std::string& session) {
    json c = {{"id", id}, {"method", method}};
    if (params) c["params"] = std::move(*params);
    if (!session.empty()) c["sessionId"] = session;
    return c.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result refers into `v` or to the shared null, so `v` must outlive it; a temporary would
// leave it dangling.
const json& at_path(const json& v, std::initializer_list<const char*> keys) {
    static const json null_value;
    const json* cur = &v;
    for (const char* k : keys) {
        if (!cur->is_object()) return null_value;
        auto it = cur->find(k);
        if (it == cur->end()) return null_value;
        cur = &*it;
    }
    return *cur;
}

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool ends_session(const json& msg, const std::string& session) {
    return !session.empty() && text_or_empty(at_path(msg, {"method"})) == "Target.detachedFromTarget" &&
           text_or_empty(at_path(msg, {"params", "sessionId"})) == session;
}

DevToolsReply read_devtools_reply(DevToolsPipe& pipe, int64_t id, const std::string& session,
                                  Clock::time_point deadline, const CancelFlag* cancel) {
    for (;;) {
        DevToolsPipe::Frame f = pipe.next(deadline, cancel);
        if (f.end != WaitEnd::Done) return f.end;
        if (f.closed) return std::string("DevTools connection closed");
        if (!f.error.empty()) return f.error;
        json v;
        try {
            v = json::parse(f.text);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        // Comes before the session filter because the event names the ended session in its params,
        // while its own "sessionId" may be another or absent.
        if (ends_session(v, session)) return std::string("DevTools connection closed");
        if (text_or_empty(at_path(v, {"sessionId"})) != session) continue;
        // Events carry no id and give null here, so they are skipped. The deadline is a fixed
        // point in time, so skipped messages don't extend the wait.
        const json& got = at_path(v, {"id"});
        if (got.is_number_integer() && got.get<int64_t>() == id) return v;
    }
}

} // namespace vantrel::sidecar
