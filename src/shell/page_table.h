#pragma once
// The page files carried inside the executable: each file's bytes as one raw
// Brotli stream, looked up by its path inside the page build.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct PageFile {
    std::string_view path;   // "/index.html": leading "/", forward slashes
    std::string_view stored; // raw Brotli stream
};

struct PageLookup {
    bool found = false;
    std::string path;  // the key that hit
    std::string bytes; // unpacked
    std::string content_type;
    std::string error; // "asset not found: <path>" on a miss
};

class PageTable {
public:
    PageTable() = default;
    // The views must outlive the table (the generated table keeps them static).
    explicit PageTable(std::vector<PageFile> files);

    size_t size() const { return files_.size(); }
    std::vector<std::string_view> paths() const;
    // The stored stream of one key, if present.
    const PageFile* find(std::string_view key) const;
    // The unpacked bytes of one key; nullopt when absent or the stream is broken.
    std::optional<std::string> get(std::string_view key) const;

    // Serves a request path of the page protocol with the fallbacks
    // path, path.html, path/index.html, index.html.
    PageLookup lookup(std::string_view request_path) const;

private:
    std::vector<PageFile> files_; // sorted by path
};

// Unpacks one raw Brotli stream through 4,096-byte working buffers; nullopt
// when the stream is broken or truncated.
std::optional<std::string> brotli_unpack(std::string_view stored);

// "text/html", "text/javascript", ...; "application/octet-stream" when
// neither the extension nor the first bytes tell.
std::string page_content_type(std::string_view path, std::string_view bytes);

// Defined by the file the build generates from the page build (ui/dist).
const PageTable& embedded_page_table();

} // namespace vantrel::shell
