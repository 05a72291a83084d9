/*
 * Serves the packed page files by path. The constructor sorts the entries once, and lookups rely
 * on that order for a binary search. A request path is decoded, turned into a list of candidate
 * keys and tried key by key; the first file that unpacks is returned with a content type judged
 * from its name and then its first bytes.
 */
#include "shell/page_table.h"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

#include "shell/debug_log.h"
#include "shell/http_util.h"
#include "utils/utf8.h"

namespace vantrel::shell {

namespace {
constexpr size_t kWorkBuffer = 4096;

// Components joined by "/" behind a leading "/"; empty and "." parts vanish.
std::string key_form(std::string_view path) {
    std::string key;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // "a//./b/" becomes "/a/b". A ".." is kept as an ordinary part, so it climbs nowhere.
        if (part.empty() || part == ".") continue;
        key += '/';
        key += part;
    }
    return key.empty() ? "/" : key;
}
} // namespace

PageTable::PageTable(std::vector<PageFile> files) : files_(std::move(files)) {
    // find() needs this order, by the same comparison of paths.
    std::sort(files_.begin(), files_.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
}

std::vector<std::string_view> PageTable::paths() const {
    std::vector<std::string_view> out;
    out.reserve(files_.size());
    for (const auto& f : files_) out.push_back(f.path);
    return out;
}

const PageFile* PageTable::find(std::string_view key) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), key,
                               [](const PageFile& f, std::string_view k) { return f.path < k; });
    // lower_bound gives the first path not less than the key, which may be a different one. The
    // pointer leads into files_ and is valid only as long as the table.
    return (it != files_.end() && it->path == key) ? &*it : nullptr;
}

std::optional<std::string> PageTable::get(std::string_view key) const {
    const PageFile* f = find(key);
    if (!f) return std::nullopt;
    return brotli_unpack(f->stored);
}

PageLookup PageTable::lookup(std::string_view request_path) const {
    std::string_view raw = request_path;
    // Done before decoding, so an encoded slash at the end is not dropped here.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = to_valid_utf8(percent_decode(raw));
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // For "/docs/" the keys are /docs, /docs.html, /docs/index.html and /index.html. The last one
    // answers unknown paths, so a miss means that even it could not be served.
    const std::string candidates[] = {key_form(path), key_form(path + ".html"), key_form(path + "/index.html"),
                                      "/index.html"};
    for (size_t i = 0; i < std::size(candidates); ++i) {
        const std::string& key = candidates[i];
        // A broken stream counts as absent, and the next candidate is tried.
        if (auto bytes = get(key)) {
            PageLookup hit;
            hit.found = true;
            hit.path = key;
            // Must precede the move of the bytes, which it reads.
            hit.content_type = page_content_type(key, *bytes);
            hit.bytes = std::move(*bytes);
            return hit;
        }
        if (i + 1 < std::size(candidates) && debug_enabled())
            debug_log("page file " + key + " not found; trying " + candidates[i + 1]);
    }
    PageLookup miss;
    miss.error = "asset not found: " + path;
    return miss;
}

std::optional<std::string> brotli_unpack(std::string_view stored) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    uint8_t buf[kWorkBuffer];
    size_t offset = 0;
    size_t avail_in = 0;
    const uint8_t* next_in = nullptr;
    bool ok = false;
    for (;;) {
        // New input is given only once the decoder has used up the previous piece.
        if (avail_in == 0 && offset < stored.size()) {
            size_t n = std::min(kWorkBuffer, stored.size() - offset);
            next_in = reinterpret_cast<const uint8_t*>(stored.data() + offset);
            avail_in = n;
            offset += n;
        }
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Taken before the result is looked at, as the final call can deliver bytes along with
        // success.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            ok = true;
            break;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) break;
        // The input ran out before the stream ended; without this stop the loop would never
        // finish.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && offset >= stored.size()) break;
    }
    BrotliDecoderDestroyInstance(st);
    if (!ok) return std::nullopt;
    return out;
}

std::string page_content_type(std::string_view path, std::string_view bytes) {
    if (path.ends_with(".html")) return "text/html";
    std::string_view by_ext = content_type_for_extension(path);
    if (!by_ext.empty()) return std::string(by_ext);
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    // The explicit length matters: a plain literal would end at its first zero byte, and the empty
    // prefix would match everything.
    if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
    return "application/octet-stream";
}

} // namespace vantrel::shell
