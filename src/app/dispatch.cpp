/*
 * Turns a page call into one run of its command body and one answer. Dispatcher looks the name up
 * in the CommandTable, runs a Sync body in place or hands an Async one to the spawner, and run()
 * turns the body's return or exception into a CommandReply. Bodies read arguments through
 * CommandArgs, which looks first among the members kept as text, then in the JSON object. The
 * table and the dispatcher must outlive every spawned task, since the task holds plain pointers to
 * both.
 */
#include "app/dispatch.h"

#include <algorithm>

#include "app/crash.h"
#include "records/json_core.h"
#include "records/json_reader.h"
#include "utils/memory_return.h"

namespace vantrel {

CommandReply reply_null() { return reply_json("null"); }
CommandReply reply_bool(bool v) { return reply_json(v ? "true" : "false"); }
CommandReply reply_int(int64_t v) { return reply_json(std::to_string(v)); }
CommandReply reply_text(const std::string& v) { return reply_json(records::json_string(v)); }

void add_arg_texts(nlohmann::json& args, const ArgTexts* texts) {
    if (!texts) return;
    // A key that args already has takes the value parsed from its text.
    for (const auto& [key, text] : texts->members) args[key] = records::parse_json_value(text);
}

// ---------------------------------------------------------------------------

ArgError CommandArgs::invalid(const char* key, const std::string& detail) const {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + detail);
}

const std::string_view* CommandArgs::member_text(std::string_view key) const {
    if (!call_.arg_texts) return nullptr;
    auto it = call_.arg_texts->members.find(key);
    return it == call_.arg_texts->members.end() ? nullptr : &it->second;
}

const nlohmann::json* CommandArgs::find(const char* key) const {
    if (const std::string_view* text = member_text(key)) {
        auto it = parsed_.find(key);
        if (it == parsed_.end()) {
            try {
                // Nothing is stored when the parse throws, so a second read of the key fails the
                // same way. Map nodes stay put, so a pointer returned earlier survives the parsing
                // of further keys.
                it = parsed_.emplace(key, records::parse_json_value(*text)).first;
            } catch (const std::exception& e) {
                throw invalid(key, e.what());
            }
        }
        return &it->second;
    }
    // With args that are no object every key counts as absent, and a required one gets the
    // missing-key text.
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(key);
    return it == call_.args.end() ? nullptr : &*it;
}

const nlohmann::json& CommandArgs::value(const char* key) const {
    // Only absence is refused here: a key holding JSON null is returned, and its reader decides.
    if (const nlohmann::json* v = find(key)) return *v;
    throw invalid(key, "command " + call_.name + " missing required key " + key);
}

namespace {
template <class F>
auto read_as(const CommandArgs& a, const char* key, const nlohmann::json& v, F&& f) {
    try {
        return f(v);
    } catch (const std::exception& e) {
        throw a.invalid(key, e.what());
    }
}
} // namespace

std::string CommandArgs::text(const char* key) const {
    return read_as(*this, key, value(key), records::read_string_value);
}

std::optional<std::string> CommandArgs::optional_text(const char* key) const {
    const nlohmann::json* v = find(key);
    // Absent and null both give nullopt, but a value the reader refuses still throws.
    if (!v || v->is_null()) return std::nullopt;
    return read_as(*this, key, *v, records::read_string_value);
}

std::vector<std::string> CommandArgs::text_list(const char* key) const {
    return read_as(*this, key, value(key), records::read_string_list_value);
}

bool CommandArgs::boolean(const char* key) const { return read_as(*this, key, value(key), records::read_bool_value); }

int64_t CommandArgs::integer(const char* key) const { return read_as(*this, key, value(key), records::read_i64_value); }

// ---------------------------------------------------------------------------

void CommandTable::add(std::string name, CommandMode mode, CommandBody body, RunsAtOnce at_once) {
    // The key is a copy because an assignment evaluates its right side first: rows_[name] would
    // file the row under a moved-from string. Adding a name again replaces its row.
    std::string key = name;
    rows_[key] = CommandSpec{std::move(name), mode, std::move(body), at_once};
}

const CommandSpec* CommandTable::find(const std::string& name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : rows_) out.push_back(k);
    return out;
}

// ---------------------------------------------------------------------------

Dispatcher::Dispatcher(const CommandTable& table, TaskSpawner spawn, std::filesystem::path crash_logs_dir)
    : table_(table), spawn_(std::move(spawn)), crash_logs_dir_(std::move(crash_logs_dir)) {}

bool Dispatcher::dispatch(CommandCall call) {
    const CommandSpec* spec = table_.find(call.name);
    if (!spec) return false;
    if (spec->mode == CommandMode::Sync) {
        run(*spec, call);
    } else {
        // std::function needs a copyable closure, so the call is shared instead of moved into it.
        auto shared = std::make_shared<CommandCall>(std::move(call));
        spawn_([this, spec, shared] { run(*spec, *shared); });
    }
    return true;
}

bool Dispatcher::runs_at_once(const std::string& name) const {
    const CommandSpec* spec = table_.find(name);
    return spec && spec->mode == CommandMode::Sync && spec->at_once == RunsAtOnce::Yes;
}

void Dispatcher::run(const CommandSpec& spec, CommandCall& call) {
    CommandReply reply;
    try {
        // The context only borrows the call, state and app, so a body must not keep it past its
        // return.
        CommandContext ctx{call, CommandArgs(call), state_.get(), call.app.get()};
        reply = spec.body(ctx);
    } catch (const ArgError& e) {
        // Refused arguments and AppErrors are ordinary outcomes: their text is answered and no
        // crash record is written.
        reply = reply_error(e.what());
    } catch (const AppError& e) {
        reply = reply_error(e.display());
    } catch (...) {
        // A fault inside a body: record it and still answer, so the page never waits forever.
        DiagnosticEvent ev = fault_event(kEventCommandFault, std::current_exception());
        ev.task_status = call.name;
        try {
            write_crash_report(state_ ? state_->paths.logs_dir : crash_logs_dir_, ev);
        } catch (...) {}
        reply = reply_error("internal error in command " + call.name + ": " + ev.message);
    }
    // Measured before the reply is moved away. The larger size counts, not the sum: a 10-byte
    // answer to a 5000-byte message gives 5000.
    const size_t bytes = std::max(reply.text.size(), call.arg_texts ? call.arg_texts->message.size() : size_t(0));
    if (call.reply) call.reply(std::move(reply));
    return_memory_after(bytes);
}

} // namespace vantrel
