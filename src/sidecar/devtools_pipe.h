#pragma once
// The client end of a headless browser's DevTools pipe
// ("--remote-debugging-pipe"): commands and their replies as JSON messages,
// each waited for within a deadline and stopped early by a cancel flag.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "utils/cancel.h"

namespace vantrel::sidecar {

// How a wait for a message ended.
enum class WaitEnd { Done, TimedOut, Cancelled };

// Our ends of the browser's DevTools pipe: commands go out on one, replies
// and events come back on the other, each message a JSON text ended by a NUL.
// Only the browser and we hold them, so no other local user can reach it.
class DevToolsPipe {
public:
    DevToolsPipe(int out, int in);
    ~DevToolsPipe() { close(); }
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // One message within `limit`; error text on failure. A message cut short
    // would garble every later one, so a send that runs out of time closes the pipe.
    std::optional<std::string> send(std::string text,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(4000));

    struct Frame {
        WaitEnd end = WaitEnd::Done;
        bool closed = false;
        std::string error; // transport error
        std::string text;  // the message as UTF-8
    };

    // The next message. One not complete by the deadline stays buffered for
    // the next call, so nothing is lost between waits.
    Frame next(std::chrono::steady_clock::time_point deadline, const CancelFlag* cancel);

    void close();

private:
    int out_ = -1, in_ = -1;
    std::string buffer_; // bytes after the last message handed out
    size_t scanned_ = 0; // of which this many hold no NUL
};

// A command, with "sessionId" when it goes to a target's session rather
// than to the browser itself.
std::string command_text(int64_t id, const char* method, std::optional<nlohmann::json> params = std::nullopt,
                         const std::string& session = {});

// The value under the keys in turn; null where one is missing or not an object.
const nlohmann::json& at_path(const nlohmann::json& v, std::initializer_list<const char*> keys);
// The text of a string value; "" for any other.
std::string text_or_empty(const nlohmann::json& v);

// The message of the browser that says a session ended (its target closed
// or crashed): a connection of its own ending, on a port.
bool ends_session(const nlohmann::json& msg, const std::string& session);

// A reply, an error text, or how the wait for it ended early.
using DevToolsReply = std::variant<nlohmann::json, std::string, WaitEnd>;

// The reply to command `id` of `session` ("" for the browser itself); other
// messages are skipped, a message that is not JSON ends the wait with the
// parser's text.
DevToolsReply read_devtools_reply(DevToolsPipe& pipe, int64_t id, const std::string& session,
                                  std::chrono::steady_clock::time_point deadline, const CancelFlag* cancel);

} // namespace vantrel::sidecar
