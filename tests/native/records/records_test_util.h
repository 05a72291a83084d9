#pragma once
#include <string>

#include "records/json_core.h"

namespace vantrel::records::testing {

// The reader's message, or "" when it read without error.
template <class F>
std::string error_of(F&& read) {
    try {
        read();
    } catch (const ReadError& e) {
        return e.what();
    }
    return "";
}

} // namespace vantrel::records::testing
