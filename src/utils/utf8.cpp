/*
 * Checks, repairs, cuts and converts UTF-8, with one scanner deciding for the validating and
 * repairing functions what counts as a well-formed sequence. decode_utf8 checks nothing itself and
 * advances the caller's index, so its text must be known to be valid: utf8_to_u32 checks each
 * sequence first, trim_unicode_space repairs the whole text, and first_word leaves it to its
 * caller. The prefix, suffix and byte cuts look only at the bits that tell continuation bytes from
 * the rest. Lower case and the non-ASCII space categories come from utf8proc.
 */
#include "utils/utf8.h"

#include <utf8proc.h>

namespace vantrel {

namespace {
// Length of the well-formed sequence starting at i, or 0 with `bad` set to the
// length of its maximal broken prefix (at least 1), as lossy decoders skip it.
size_t sequence_length(std::string_view s, size_t i, size_t* bad = nullptr) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    // Only the second byte has a range that depends on the lead: it shuts out overlong forms (E0,
    // F0), surrogates (ED) and values above 10FFFF (F4). Leads C0, C1 and F5 upward fall to the
    // last branch, as does a stray continuation byte.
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
    // k counts the lead and the continuation bytes accepted: E2 82 41 gives 2, so a caller resumes
    // at 41; E0 80 gives 1, as 80 is below A0.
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

std::string_view utf8_prefix(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut waits for the lead byte of character n + 1, so that the continuation bytes
            // of character n stay in.
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

std::string_view utf8_suffix(std::string_view s, size_t n) {
    size_t count = 0, i = s.size();
    while (i > 0 && count < n) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++count;
    }
    return s.substr(i);
}

std::string_view cut_utf8_bytes(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte left out, and it exists because text is longer than the cut. The
    // bytes 61 E2 82 AC cut at 3 step back from AC to E2, which keeps only 61.
    size_t end = max_bytes;
    // Back to a lead byte: the sequence it starts must end within the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

char32_t decode_utf8(std::string_view valid, size_t& i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += n;
    return cp;
}

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t bad = 1;
        if (sequence_length(s, i, &bad)) {
            out += decode_utf8(s, i);
        } else {
            out += U'\uFFFD';
            i += bad;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_unicode_space(char32_t c) {
    // The library has no White_Space property: it is the separators (Zs, Zl,
    // Zp) and these six controls.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    if (c == 0x85) return true;
    // utf8proc takes a signed 32-bit value, so anything beyond Unicode is turned away before the
    // cast.
    if (c > 0x10FFFF) return false;
    utf8proc_category_t cat = utf8proc_category(utf8proc_int32_t(c));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8_to_u32(text)) append_utf8(out, char32_t(utf8proc_tolower(utf8proc_int32_t(c))));
    return out;
}

std::string trim_unicode_space(std::string_view text) {
    std::string valid = to_valid_utf8(text);
    size_t begin = 0, end = 0;
    bool seen = false;
    for (size_t i = 0; i < valid.size();) {
        size_t at = i;
        if (!is_unicode_space(decode_utf8(valid, i))) {
            if (!seen) begin = at;
            seen = true;
            // end moves past each non-space character, so spaces inside the text stay and only the
            // trailing run is cut.
            end = i;
        }
    }
    return seen ? valid.substr(begin, end - begin) : std::string();
}

std::string_view first_word(std::string_view valid) {
    // begin starts at the end of the text, so empty or all-space input skips the second loop and
    // gives an empty view.
    size_t i = 0, begin = valid.size();
    while (i < valid.size()) {
        size_t at = i;
        if (!is_unicode_space(decode_utf8(valid, i))) {
            begin = at;
            break;
        }
    }
    size_t end = begin;
    for (i = begin; i < valid.size();) {
        if (is_unicode_space(decode_utf8(valid, i))) break;
        end = i;
    }
    return valid.substr(begin, end - begin);
}

} // namespace vantrel
