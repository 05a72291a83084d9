#include "sidecar/filter_text.h"

namespace vantrel::sidecar {

std::string escape_filter_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        // Inside '…' nothing escapes a quote: close it, give the quote escaped, reopen.
        case '\'': out += "'\\\\\\''"; break;
        case ':':
        case '[':
        case ']':
        case ',':
        case ';':
            out += '\\';
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace vantrel::sidecar
