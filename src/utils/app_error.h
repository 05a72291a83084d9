#pragma once
// The error value of every synchronous command body; its display text is what
// the page is answered with.
#include <stdexcept>
#include <string>
#include <utility>

namespace vantrel {

class AppError : public std::exception {
public:
    enum class Kind { Database, Io, Json, Zip, Message };

    static AppError database(std::string m) { return {Kind::Database, std::move(m)}; }
    static AppError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static AppError json(std::string m) { return {Kind::Json, std::move(m)}; }
    static AppError zip(std::string m) { return {Kind::Zip, std::move(m)}; }
    static AppError message(std::string m) { return {Kind::Message, std::move(m)}; }

    Kind kind() const noexcept { return kind_; }
    // The library's or system's own message, without the kind prefix.
    const std::string& detail() const noexcept { return detail_; }
    // "database error: ...", "io error: ...", "json error: ...", "zip error: ...", or the message.
    const std::string& display() const noexcept { return display_; }
    const char* what() const noexcept override { return display_.c_str(); }

private:
    AppError(Kind k, std::string m) : kind_(k), detail_(std::move(m)) {
        switch (kind_) {
        case Kind::Database: display_ = "database error: " + detail_; break;
        case Kind::Io: display_ = "io error: " + detail_; break;
        case Kind::Json: display_ = "json error: " + detail_; break;
        case Kind::Zip: display_ = "zip error: " + detail_; break;
        case Kind::Message: display_ = detail_; break;
        }
    }
    Kind kind_;
    std::string detail_;
    std::string display_;
};

// io error from an errno value, worded like the system's own message
// ("No such file or directory (os error 2)").
AppError io_error_from_errno(int err);

} // namespace vantrel
