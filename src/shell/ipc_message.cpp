/*
 * Reads one call message in a single pass over its text. Top-level values are parsed as they come,
 * but for the members of an object "args" only their byte spans are noted. Once the whole text has
 * been accepted, each span is either parsed into the call or passed on as a view into the message,
 * depending on its length. Every fault leaves through the same refusal helper, which words its
 * answer from what had been read by then.
 */
#include "shell/ipc_message.h"

#include <utility>
#include <vector>

#include "records/json_core.h"
#include "records/json_reader.h"

namespace vantrel::shell {

namespace {
struct Span {
    size_t from = 0, to = 0;
    size_t size() const { return to - from; }
};

// The next value's span, checked by the reader's own grammar.
Span skip_span(records::JsonTextReader& r) {
    // Called for its effect on the position, not its result: the offset taken next must be that of
    // the value itself.
    r.peek();
    Span s;
    s.from = r.offset();
    r.skip_value();
    s.to = r.offset();
    return s;
}
} // namespace

std::optional<IpcCall> read_ipc_call(std::string text, IpcRefusal* refused) {
    std::optional<nlohmann::json> id, cmd, plain_args, parts;
    std::vector<std::pair<std::string, Span>> members; // of the last object "args"
    // Where a fault was met: inside "args", and in which of its members.
    bool in_args = false;
    std::optional<std::string> in_member;
    // Captures by reference, so the wording follows the progress made. With cmd "save" already
    // read, a fault in member "doc" gives "invalid args `doc` for command `save`: ...". If "cmd"
    // comes after "args" in the text, the same fault gets the general message.
    auto refuse = [&](const std::string& detail) -> std::optional<IpcCall> {
        if (!refused) return std::nullopt;
        refused->id = id ? records::write_value_compact(*id) : "null";
        const bool named = cmd && cmd->is_string() && in_args;
        refused->error = named ? "invalid args `" + in_member.value_or("args") + "` for command `" +
                                     cmd->get<std::string>() + "`: " + detail
                               : std::string(kInvalidMessage) + (detail.empty() ? "" : ": " + detail);
        return std::nullopt;
    };
    try {
        records::JsonTextReader r(text);
        if (r.peek() != '{') return refuse("");
        r.begin_object();
        bool first = true;
        std::string_view key;
        while (r.next_key(first, key)) {
            if (key == "id" || key == "cmd" || key == "parts") {
                auto& slot = key == "id" ? id : key == "cmd" ? cmd : parts;
                r.read_colon();
                slot = r.read_value();
            } else if (key == "args") {
                r.read_colon();
                // A repeated "args" replaces the earlier one whole: {"args":5,"args":{"a":1}}
                // leaves only member a.
                members.clear();
                plain_args.reset();
                in_args = true;
                if (r.peek() != '{') {
                    plain_args = r.read_value();
                    in_args = false;
                    continue;
                }
                // The steps of skip_value over an object, keeping each member's span.
                r.begin_object();
                bool first_member = true;
                std::string_view member;
                while (r.next_key(first_member, member)) {
                    // Set before the value is read, so a fault there names this member. It is
                    // reset afterwards, so a fault between members is put down to "args".
                    in_member = std::string(member);
                    r.read_colon();
                    members.emplace_back(*in_member, skip_span(r));
                    in_member.reset();
                }
                r.close_object();
                in_args = false;
            } else {
                r.read_colon();
                r.skip_value();
            }
        }
        r.close_object();
        r.finish();
    } catch (const records::ReadError& e) {
        return refuse(e.what());
    }
    // Tested only after the whole text is read, so an id that follows the other keys still reaches
    // the refusal.
    if (!cmd || !cmd->is_string()) return refuse("");

    IpcCall call;
    call.id = id ? records::write_value_compact(*id) : "null";
    call.cmd = std::move(cmd->get_ref<std::string&>());
    // Only a JSON true counts; 1 or "true" leaves it off.
    call.parts = parts && *parts == true;
    if (plain_args) {
        // A value that is not an object is passed on parsed, however long it is.
        call.args = std::move(*plain_args);
        return call;
    }
    // A repeated member keeps its last value, wherever it ends up.
    std::map<std::string, Span, std::less<>> last;
    // Without this step, a name given once short and once long would land in both args and
    // arg_texts.
    for (auto& [name, span] : members) last.insert_or_assign(std::move(name), span);
    std::vector<std::pair<std::string, Span>> long_members;
    for (auto& [name, span] : last) {
        // This view points into text, so parsing has to be done before text is moved below. A
        // value of 16383 bytes is parsed; one of 16384 stays text.
        std::string_view value(text.data() + span.from, span.size());
        // Checked above at its real depth: it parses.
        if (span.size() < kArgTextBytes) call.args[name] = records::parse_json_value(value);
        else long_members.emplace_back(name, span);
    }
    if (!long_members.empty()) {
        auto texts = std::make_shared<ArgTexts>();
        // Spans are offsets and so survive the move. The views are made from the message in its
        // final place, and share its owner so that they live exactly as long.
        texts->message = std::move(text);
        for (auto& [name, span] : long_members)
            texts->members.emplace(std::move(name), std::string_view(texts->message.data() + span.from, span.size()));
        call.arg_texts = std::move(texts);
    }
    return call;
}

} // namespace vantrel::shell
