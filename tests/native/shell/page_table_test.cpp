/*
 * Checks how PageTable finds the file for a request path, unpacks its Brotli-stored bytes and
 * reports a miss, and how page_content_type chooses a type. The Pages helper owns the paths and
 * packed contents, and table() builds a PageTable over them, so each test keeps its helper alive
 * beside the table. Lookup results are compared with what get() returns for the expected stored
 * path.
 */
#include "shell/page_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "shell/page_support.h"

namespace vantrel::shell {
namespace {

using test::brotli_pack;

// A table over owned storage, the way the generated one points at static arrays.
class Pages {
public:
    // Packs the contents first, while add_stored takes the bytes as they are, which is how a
    // damaged stream gets into a table. Both return the helper so calls can be chained.
    Pages& add(std::string path, const std::string& raw) { return add_stored(std::move(path), brotli_pack(raw)); }
    Pages& add_stored(std::string path, std::string stored) {
        paths_.push_back(std::move(path));
        stored_.push_back(std::move(stored));
        return *this;
    }
    // A path and its contents share an index; add_stored is the one place that extends both lists,
    // which keeps them in step.
    PageTable table() const {
        std::vector<PageFile> files;
        for (size_t i = 0; i < paths_.size(); ++i) files.push_back({paths_[i], stored_[i]});
        return PageTable(std::move(files));
    }

private:
    // A deque leaves its elements where they are when it grows at the end, so views into these
    // strings survive later additions; a growing vector would move them.
    std::deque<std::string> paths_, stored_;
};

const std::string kIndex = "<!doctype html><html><head></head><body><div id=\"root\"></div></body></html>";
const std::string kScript = "console.log('page');";

TEST(PageTableLookup, FallbacksAndPathForms) {
    std::string broken = brotli_pack(kScript);
    broken.resize(broken.size() / 2); // truncated stream
    Pages p;
    p.add("/index.html", kIndex)
        .add("/assets/index-abc.js", kScript)
        .add("/docs.html", "docs")
        .add("/guide/index.html", "guide")
        .add("/caf\xC3\xA9.txt", "accented")
        .add("/\xEF\xBF\xBD.txt", "replacement")
        .add("/a b.txt", "spaced")
        .add_stored("/broken.js", broken);
    PageTable t = p.table();

    // "/guide" has neither a file of that name nor "/guide.html", so "/guide/index.html" answers.
    // "/plans" has none of the three and falls back to "/index.html".
    struct Case {
        const char* request;
        const char* hit;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.js/", "/assets/index-abc.js"}, // one trailing slash is dropped
        {"assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets//./index-abc.js", "/assets/index-abc.js"},
        {"/assets%2Findex-abc.js", "/assets/index-abc.js"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/plans", "/index.html"}, // a page route
        {"/deep/route/x", "/index.html"},
        {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
        {"/%FF.txt", "/\xEF\xBF\xBD.txt"}, // invalid UTF-8 becomes U+FFFD
        {"/a%20b.txt", "/a b.txt"},
        {"/broken.js", "/index.html"}, // a stream that fails to unpack is a miss
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        PageLookup r = t.lookup(c.request);
        ASSERT_TRUE(r.found) << r.error;
        EXPECT_EQ(r.path, c.hit);
        // Shows that the bytes belong to the reported path: for "/broken.js" they must be the
        // index page's.
        EXPECT_EQ(r.bytes, *t.get(c.hit));
    }
}

TEST(PageTableLookup, MissWithoutIndexNamesThePath) {
    Pages p;
    p.add("/assets/app.js", kScript);
    PageTable t = p.table();
    // The error gives the path without its outer slashes, and "/" is named as the index file it
    // stands for.
    PageLookup r = t.lookup("/missing/page/");
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.error, "asset not found: missing/page");
    EXPECT_EQ(t.lookup("/").error, "asset not found: index.html");
    EXPECT_EQ(PageTable().lookup("/x").error, "asset not found: x");
}

TEST(PageTableLookup, UnpacksLargeFilesExactly) {
    // Far beyond one 4,096-byte working buffer, and poorly compressible.
    std::string big;
    // A fixed seed and unsigned arithmetic that wraps modulo 2^32 give the same bytes on every
    // run.
    uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        big += static_cast<char>(x >> 24);
    }
    Pages p;
    p.add("/big.bin", big).add("/empty.txt", "");
    PageTable t = p.table();
    EXPECT_EQ(t.get("/big.bin"), big);
    // An empty file is a found file with no bytes, unlike the failed unpacking below, which has no
    // value at all.
    EXPECT_EQ(t.get("/empty.txt"), "");
    EXPECT_FALSE(brotli_unpack("not brotli at all").has_value());
    EXPECT_EQ(t.paths(), (std::vector<std::string_view>{"/big.bin", "/empty.txt"}));
}

TEST(PageTableLookup, ContentTypes) {
    // The extension decides, in either case of letters and even for empty contents. Without one
    // the bytes are examined: "/noext" starts with the eight-byte PNG signature, while the plain
    // text of "/noext2" gets the general binary type.
    struct Case {
        const char* path;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"/index.html", kIndex, "text/html"},
        {"/assets/index-abc.js", kScript, "text/javascript"},
        {"/assets/index-abc.css", "body{}", "text/css"},
        {"/favicon.ico", "", "image/vnd.microsoft.icon"},
        {"/favicon.svg", "<svg/>", "image/svg+xml"},
        {"/belquor-logo.png", "", "image/png"},
        {"/toolbox/a.webp", "", "image/webp"},
        {"/LOGO.PNG", "", "image/png"},
        {"/noext", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"/data.unknownext", "plain", "application/octet-stream"},
        {"/noext2", "plain", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_content_type(c.path, c.bytes), c.type) << c.path;
}

} // namespace
} // namespace vantrel::shell
