#include "utils/utf8.h"

namespace vantrel {

namespace {
// Length of the well-formed sequence starting at i, or 0 with `bad` set to the
// length of its maximal broken prefix (at least 1), as lossy decoders skip it.
size_t sequence_length(std::string_view s, size_t i, size_t* bad = nullptr) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) {
        n = 3;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) {
        n = 3;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) {
        n = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) {
        n = 4;
        hi = 0x8F;
    } else {
        if (bad) *bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
        unsigned char x = b(i + k);
        bool ok = (k == 1) ? (x >= lo && x <= hi) : ((x & 0xC0) == 0x80);
        if (!ok) break;
    }
    if (k == n) return n;
    if (bad) *bad = k;
    return 0;
}
} // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = sequence_length(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

size_t utf8_sequence_length(std::string_view s, size_t i) { return sequence_length(s, i); }

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t bad = 1;
        size_t n = sequence_length(s, i, &bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view utf8_prefix(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

std::string_view cut_utf8_bytes(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    // Back to a lead byte: the sequence it starts must end within the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace vantrel
