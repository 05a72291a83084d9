// Request targets, queries and URLs read as they were sent: what the server
// serves and the token it trades depend on every byte of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/http_util.h"

namespace vantrel::shell {
namespace {

TEST(HttpUtil, PercentDecodingTurnsOnlyWholeEscapesIntoBytes) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b%2Fc", "a b/c"},
        {"%e4%BD%a0", "\xe4\xbd\xa0"}, // either case of hex digits
        {"a+b", "a+b"},                // not a space outside a form
        {"%2B", "+"},
        {"%zz%4%", "%zz%4%"}, // not two hex digits: kept
        {"%41%4", "A%4"},
        {"x%00y", std::string("x\0y", 3)}, // the asset check refuses it later
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(HttpUtil, PercentEncodingKeepsOnlyUnreservedCharactersAndRoundTrips) {
    EXPECT_EQ(percent_encode(""), "");
    EXPECT_EQ(percent_encode("AZaz09-_.~"), "AZaz09-_.~");
    EXPECT_EQ(percent_encode("/tmp/a b+c%?#&="), "%2Ftmp%2Fa%20b%2Bc%25%3F%23%26%3D");
    EXPECT_EQ(percent_encode("\xe4\xbd\xa0"), "%E4%BD%A0");
    const std::string every = [] {
        std::string s;
        for (int c = 0; c < 256; ++c) s += char(c);
        return s;
    }();
    EXPECT_EQ(percent_decode(percent_encode(every)), every);
}

TEST(HttpUtil, AQueryParameterIsTheFirstOfItsNameDecoded) {
    const struct {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"token=abc", "token", "abc"},
        {"a=1&token=x%2By+z&b=2", "token", "x+y+z"},
        {"token=first&token=second", "token", "first"},
        {"token=&token=second", "token", ""}, // an empty value is a value
        {"token", "token", ""},
        {"token=a=b", "token", "a=b"}, // only the first "=" splits
        {"tokens=a&xtoken=b", "token", std::nullopt},
        {"to%6Ben=a", "token", std::nullopt}, // names are not decoded
        {"&&token=a&", "token", "a"},
        {"", "token", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

TEST(HttpUtil, ATargetSplitsAtTheFirstQuestionMarkAndKeepsItsEscapes) {
    const struct {
        const char* target;
        std::optional<std::pair<std::string, std::string>> parts;
    } cases[] = {
        {"/", {{"/", ""}}},
        {"/?token=abc", {{"/", "token=abc"}}},
        {"/index.html?", {{"/index.html", ""}}},
        {"/a?b?c", {{"/a", "b?c"}}},
        {"/asset/%2Ftmp%2Fclip%20one.mp4?x=%2B+", {{"/asset/%2Ftmp%2Fclip%20one.mp4", "x=%2B+"}}},
        {"/a/../b", {{"/a/../b", ""}}}, // dot segments are the page table's to refuse
        {"//evil.example/x", {{"//evil.example/x", ""}}},
        {"/\xe4\xbd\xa0?\xe5\xa5\xbd=1", {{"/\xe4\xbd\xa0", "\xe5\xa5\xbd=1"}}},
        {"/a#b?c", {{"/a", ""}}}, // a fragment is never sent; what follows is not the query
        {"/a?b#c?d", {{"/a", "b"}}},
        {"/a b?c d", {{"/a b", "c d"}}}, // a space, which no request line holds, is kept
        {"/a\x01b", std::nullopt},       // control characters nowhere
        {"/a?b\x7f", std::nullopt},
        {"/a\tb", std::nullopt},
        {"*", std::nullopt},
        {"http://127.0.0.1:1/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Target> t = split_target(c.target);
        ASSERT_EQ(t.has_value(), c.parts.has_value()) << c.target;
        if (t) {
            EXPECT_EQ(std::make_pair(t->path, t->query), *c.parts) << c.target;
        }
    }
}

TEST(HttpUtil, AUrlGivesItsHostPortPathAndQuery) {
    std::optional<UrlParts> u = parse_url("http://127.0.0.1:49152/?token=a%2Bb");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "127.0.0.1");
    EXPECT_EQ(u->port, 49152);
    EXPECT_EQ(u->path, "/");
    EXPECT_EQ(u->query, "token=a%2Bb");

    u = parse_url("https://www.example.com/video/7312?x=1#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "www.example.com");
    EXPECT_EQ(u->port, std::nullopt);
    EXPECT_EQ(u->path, "/video/7312");
    EXPECT_EQ(u->query, "x=1");

    u = parse_url("http://localhost");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->path, "/");
    EXPECT_EQ(u->query, "");

    for (const char* bad : {"", "127.0.0.1:80/", "ftp://host/", "http://", "http://host:99999/", "http://host:x/",
                            "http://a b/", "http://host/\x01"})
        EXPECT_FALSE(parse_url(bad)) << bad;
}

} // namespace
} // namespace vantrel::shell
