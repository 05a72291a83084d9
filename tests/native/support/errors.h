#pragma once
#include <functional>
#include <string>

#include "utils/app_error.h"

namespace vantrel::test {

// The display text of the AppError f throws, or "<no error>".
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.display();
    }
    return "<no error>";
}

} // namespace vantrel::test
