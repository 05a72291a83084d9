/*
 * Builds an io AppError from an errno value, joining strerror's text with the number.
 */
#include "utils/app_error.h"

#include <cstring>

namespace vantrel {

AppError io_error_from_errno(int err) {
    return AppError::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

} // namespace vantrel
