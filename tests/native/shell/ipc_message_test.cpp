/*
 * Checks read_ipc_call, which turns a message's text into a call or a refusal, against a second
 * reading of the same text. The reference parses the whole message as one JSON value and picks the
 * id, command and arguments out of it; the other side takes the returned call and puts back the
 * large arguments that were left as text. Both end in a Meaning, so they can be compared value by
 * value and on which messages they refuse. The later tests look at the call and the refusal
 * directly.
 */
#include "shell/ipc_message.h"

#include <gtest/gtest.h>

#include "records/json_core.h"
#include "records/json_reader.h"

namespace vantrel::shell {
namespace {

// What a call message meant when it was first read whole as a value.
struct Meaning {
    // The id is kept as JSON text: the number 1 is held as 1, while the string "x" keeps its
    // quotes. A message without an id reads the same as one whose id is null.
    std::string id, cmd;
    nlohmann::json args;
    bool operator==(const Meaning&) const = default;
};

// Gives nothing both for text that does not parse and for a parsed value that is no call, such as
// an array or an object whose "cmd" is not a string.
std::optional<Meaning> as_a_value(const std::string& text) {
    nlohmann::json msg;
    try {
        msg = records::parse_json_value(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) return std::nullopt;
    // Missing arguments become an empty object, but an explicit null stays null, so the two remain
    // distinguishable in the comparison.
    return Meaning{msg.contains("id") ? records::write_value_compact(msg["id"]) : "null", msg["cmd"],
                   msg.contains("args") ? msg["args"] : nlohmann::json::object()};
}

// The call's args lack the large members until add_arg_texts restores them, so they have to be
// merged before comparing. When nothing was large, the pointer passed is null.
std::optional<Meaning> as_read(const std::string& text) {
    std::optional<IpcCall> call = read_ipc_call(text);
    if (!call) return std::nullopt;
    Meaning m{call->id, call->cmd, call->args};
    add_arg_texts(m.args, call->arg_texts.get());
    return m;
}

// nested(2, "1") gives "[[1]]". In the cases below the message and its args object are already
// open, so 125 arrays make 127 levels and are read, while 126 make 128 and are refused.
std::string nested(int levels, const std::string& inner) {
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

TEST(IpcMessage, MeansWhatTheWholeValueMeant) {
    // With its quotes the value's text is kArgTextBytes + 2 bytes long, so it counts as large even
    // if the limit itself does not.
    const std::string big(kArgTextBytes, 'x');
    const std::string big_text = "\"" + big + "\"";
    const std::string cases[] = {
        R"({"id":1,"cmd":"save","args":{"a":1}})",
        R"( {"cmd":"save"} )",
        R"({"id":"x","cmd":"save","args":null})",
        R"({"id":-0,"cmd":"save","args":[1,2]})",
        R"({"id":1.5e300,"cmd":"save","args":"s","other":{"deep":[{}]}})",
        R"({"id":{"b":1,"a":[true]},"cmd":"save","args":{}})",
        R"({"cmd":7,"cmd":"later wins"})",
        R"({"cmd":"first","cmd":"second","args":{"a":1},"args":{"b":2}})",
        R"({"\u0063md":"escaped key","\u0061rgs":{"\u0078":"\ud83d\ude00"}})",
        R"({"id":1,"args":{}})",
        R"({"id":1,"cmd":null})",
        R"({"cmd":"x","args":{"a":1,"a":[2],"b":{"c":1,"c":2}}})",
        // large members, repeated either way round, beside small ones
        R"({"id":2,"cmd":"save","args":{"snapshot":)" + big_text + R"(,"projectId":"p"}})",
        R"({"cmd":"save","args":{"s":)" + big_text + R"(,"s":1}})",
        R"({"cmd":"save","args":{"s":1,"s":)" + big_text + R"(}})",
        R"({"cmd":"save","args":{"s":)" + big_text + R"(},"args":{"t":2}})",
        R"({"cmd":"save","args":{"s":{"k":[)" + big_text + "," + big_text + R"(]}}})",
        // broken anywhere, a large member too
        "not json",
        "[]",
        "\"s\"",
        "",
        "{",
        R"({"cmd":"x"} trailing)",
        R"({"cmd":"x",})",
        R"({"cmd":"x","args":{"s":")" + big + "\xff\"}}",
        R"({"cmd":"x","args":{"s":[)" + big_text + R"(,1e400]}})",
        R"({"cmd":"x","args":{"s":)" + big_text + R"(,}})",
        R"({"cmd":"x","args":{"s":)" + big_text + R"( "t":1}})",
        // 127 levels stand open at most, counted from the message
        R"({"cmd":"x","args":{"s":)" + nested(125, big_text) + "}}",
        R"({"cmd":"x","args":{"s":)" + nested(126, big_text) + "}}",
        R"({"cmd":"x","args":{"s":)" + nested(126, "1") + "}}",
    };
    size_t refused = 0;
    for (const std::string& text : cases) {
        std::optional<Meaning> want = as_a_value(text);
        std::optional<Meaning> got = as_read(text);
        // Only the first 200 characters are printed, since some cases hold one or two large
        // values.
        EXPECT_EQ(got.has_value(), want.has_value()) << text.substr(0, 200);
        if (got && want) {
            EXPECT_EQ(got->id, want->id) << text.substr(0, 200);
            EXPECT_EQ(got->cmd, want->cmd) << text.substr(0, 200);
            EXPECT_EQ(got->args, want->args) << text.substr(0, 200);
        }
        refused += want ? 0 : 1;
    }
    // Agreement alone would also hold if both sides refused everything. Of these 15, four are
    // valid JSON but no call (two lack a string "cmd", two are not objects) and eleven do not
    // parse.
    EXPECT_EQ(refused, 15u);
}

TEST(IpcMessage, LargeMembersStayText) {
    // The spaces around the comma are deliberate: a value parsed and written out again in compact
    // form would lose them, so the match below shows the text was kept as sent.
    const std::string big = "[\"" + std::string(kArgTextBytes, 'x') + "\" , 1]";
    std::optional<IpcCall> call =
        read_ipc_call(R"({"id":3,"cmd":"save","args":{"small":{"a":1},"snapshot": )" + big + " }}");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, "3");
    EXPECT_EQ(call->args, nlohmann::json({{"small", {{"a", 1}}}}));
    // Fatal, because the next lines read through the pointer.
    ASSERT_TRUE(call->arg_texts);
    ASSERT_EQ(call->arg_texts->members.size(), 1u);
    EXPECT_EQ(call->arg_texts->members.at("snapshot"), big); // exactly the value's text

    std::optional<IpcCall> small = read_ipc_call(R"({"cmd":"save","args":{"a":"short"}})");
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->arg_texts);
}

// Only "parts":true asks for a long reply in parts; the last of a repeated key counts, as for the others.
TEST(IpcMessage, PartsAreAskedWithTrueAlone) {
    // Every row is a valid call, so an unsuitable "parts" value reads as false and does not refuse
    // the message. Inside "args" the name is an ordinary argument.
    const std::pair<std::string, bool> cases[] = {
        {R"({"id":1,"cmd":"c","args":{},"parts":true})", true},
        {R"({"parts":true,"id":1,"cmd":"c"})", true},
        {R"({"id":1,"cmd":"c","args":{}})", false},
        {R"({"id":1,"cmd":"c","parts":false})", false},
        {R"({"id":1,"cmd":"c","parts":1})", false},
        {R"({"id":1,"cmd":"c","parts":"true"})", false},
        {R"({"id":1,"cmd":"c","parts":true,"parts":null})", false},
        {R"({"id":1,"cmd":"c","args":{"parts":true}})", false},
    };
    for (const auto& [text, parts] : cases) {
        SCOPED_TRACE(text);
        std::optional<IpcCall> call = read_ipc_call(text);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->parts, parts);
    }
}

// A message that is not a call is answered under the id it began with, so the caller's call
// settles: an argument that cannot be read names the argument and the command.
TEST(IpcMessage, ARefusalKeepsTheIdReadBeforeTheFault) {
    const std::string invalid(kInvalidMessage);
    struct Case {
        std::string text, id, error;
    } cases[] = {
        {R"({"id":7,"cmd":"save_project","args":{"snapshot":{"title":"\ud800"}}})", "7",
         "invalid args `snapshot` for command `save_project`: "},
        {R"({"id":8,"cmd":"rename","args":{"a":1,"name":"\udc00x"}})", "8",
         "invalid args `name` for command `rename`: "},
        {R"({"id":9,"cmd":"c","args":["\ud800"]})", "9", "invalid args `args` for command `c`: "},
        {R"({"id":"s","cmd":"c"} trailing)", R"("s")", invalid + ": "},
        {R"({"id":10,"args":{}})", "10", invalid},
        {R"({"id":11,"cmd":"c","args":{"a":1})", "11", invalid + ": "},
        {R"({"cmd":"c","args":{"a":"\ud800"},"id":12})", "null", "invalid args `a` for command `c`: "},
        {"not json", "null", invalid},
        {"[1]", "null", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh refusal for each case, so that an id left from the previous one cannot pass for
        // this one's.
        IpcRefusal refused;
        EXPECT_FALSE(read_ipc_call(c.text, &refused));
        EXPECT_EQ(refused.id, c.id);
        // What the reader says of the fault, and where, is the reader's own tests' to hold.
        EXPECT_TRUE(refused.error.starts_with(c.error)) << refused.error;
    }
}

} // namespace
} // namespace vantrel::shell
