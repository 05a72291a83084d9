#pragma once
// The call message of the browser mode, {"id":N,"cmd":"name","args":{...}},
// read by the records' text reader without building the message as a value:
// large argument members stay text for the command to read straight from it.
// A page that takes a long reply in parts says so with "parts":true.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"

namespace vantrel::shell {

// Argument members whose text is at least this long are kept as text.
inline constexpr size_t kArgTextBytes = 16 * 1024;

struct IpcCall {
    std::string id; // the id's compact JSON text; "null" when absent
    std::string cmd;
    nlohmann::json args = nlohmann::json::object(); // the members under kArgTextBytes, or a non-object value
    std::shared_ptr<const ArgTexts> arg_texts;      // the others; null when none
    bool parts = false;                             // a long reply may go out in parts
};

// The answer to a message that is not a call at all.
inline constexpr std::string_view kInvalidMessage = R"(invalid message: expected {"id","cmd","args"})";

// Why a message was not a call, and to whom to say so.
struct IpcRefusal {
    std::string id = "null"; // the id's compact JSON text when it was read before the fault
    std::string error;
};

// Accepts what parse_json_value accepts and a call needs (an object with a
// string "cmd"; a repeated key keeps its last value); nullopt otherwise, with
// `refused` (when given) saying why. The page writes the id first, so its
// call is answered even when what follows cannot be read.
std::optional<IpcCall> read_ipc_call(std::string text, IpcRefusal* refused = nullptr);

} // namespace vantrel::shell
