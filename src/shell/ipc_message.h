#pragma once
// The call message of the browser mode, {"id":N,"cmd":"name","args":{...}},
// read by the records' text reader without building the message as a value:
// large argument members stay text for the command to read straight from it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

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
};

// Accepts what parse_json_value accepts and a call needs (an object with a
// string "cmd"; a repeated key keeps its last value); nullopt otherwise.
std::optional<IpcCall> read_ipc_call(std::string text);

} // namespace vantrel::shell
