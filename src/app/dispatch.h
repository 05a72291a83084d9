#pragma once
// How a page call reaches a command body and how its outcome goes back.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "records/record_engine.h"
#include "utils/app_error.h"
#include "utils/event_sink.h"

namespace vantrel {

// What a body may ask of the running application: emit events to the page
// and reach the shell's services.
class AppHandle : public EventSink {
public:
    // Opens an existing file with the system's default program, detached.
    // Returns the failure text, or nullopt once the request was handed over.
    virtual std::optional<std::string> open_path(const std::string& path) = 0;
};

// The answer of one call: compact JSON text on success, the error text otherwise.
struct CommandReply {
    CommandReply() = default;
    CommandReply(bool ok_, std::string text_, std::shared_ptr<const void> hold_ = nullptr)
        : ok(ok_), text(std::move(text_)), hold(std::move(hold_)) {}
    bool ok = true;
    std::string text;
    // What the text was made from, freed only once the answer is on its way.
    std::shared_ptr<const void> hold;
};
inline CommandReply reply_json(std::string json) { return {true, std::move(json)}; }
inline CommandReply reply_error(std::string text) { return {false, std::move(text)}; }
CommandReply reply_null();
CommandReply reply_bool(bool v);
CommandReply reply_int(int64_t v);
CommandReply reply_text(const std::string& v);

// Members of a call's argument object kept as their JSON text: a large one is
// read straight from the text of the message instead of a value built first.
struct ArgTexts {
    std::string message; // the text the views point into
    std::map<std::string, std::string_view, std::less<>> members;
};

// Puts the members kept as text into args, as values (args must be an object).
void add_arg_texts(nlohmann::json& args, const ArgTexts* texts);

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    // Members of the argument object that are not in args (a key is in one or
    // the other); may be null.
    std::shared_ptr<const ArgTexts> arg_texts;
    std::shared_ptr<AppHandle> app;
    std::function<void(CommandReply)> reply; // answers exactly once
};

// Thrown while reading arguments; what() is the whole invalid-args text.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads payload parameters under their camelCase keys.
class CommandArgs {
public:
    explicit CommandArgs(const CommandCall& call) : call_(call) {}
    std::string text(const char* key) const;
    std::optional<std::string> optional_text(const char* key) const;
    std::vector<std::string> text_list(const char* key) const;
    bool boolean(const char* key) const;
    int64_t integer(const char* key) const;
    // A record read by its value reader; the reader throws std::exception
    // whose what() becomes the detail.
    template <class Reader>
    auto record(const char* key, Reader&& reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
        const nlohmann::json& v = value(key);
        try {
            return reader(v);
        } catch (const ArgError&) {
            throw;
        } catch (const std::exception& e) {
            throw invalid(key, e.what());
        }
    }
    // A record of the records' engine. A member kept as text is read from it;
    // when that fails the value reader reads it again, so the result and
    // every error text are those of the value reader.
    template <class R>
    R record(const char* key) const {
        if (const std::string_view* text = member_text(key)) {
            try {
                return records::read_whole_text<R>(*text);
            } catch (const std::exception&) {}
        }
        return record(key, [](const nlohmann::json& v) { return records::read_record_from_value<R>(v); });
    }
    // The raw value of a required key (throws the missing-key text).
    const nlohmann::json& value(const char* key) const;
    ArgError invalid(const char* key, const std::string& detail) const;

private:
    const std::string_view* member_text(std::string_view key) const;
    // The key's value, or null when absent (a member kept as text is parsed once).
    const nlohmann::json* find(const char* key) const;

    const CommandCall& call_;
    mutable std::map<std::string, nlohmann::json, std::less<>> parsed_;
};

struct CommandContext {
    const CommandCall& call;
    CommandArgs args;
    AppState* state; // null only before the setup hook (never for a served call)
    AppHandle* app;
    const AppState& st() const { return *state; }
};

enum class CommandMode { Sync, Async };
// A body returns its reply or throws AppError (its display text is answered).
using CommandBody = std::function<CommandReply(CommandContext&)>;

// A Sync body that only raises a cancel flag (no database, no state) may be
// run at once on whatever thread receives the call, so that it never waits
// behind another synchronous command; where no transport offers that, as Sync.
enum class RunsAtOnce { No, Yes };

struct CommandSpec {
    std::string name;
    CommandMode mode;
    CommandBody body;
    RunsAtOnce at_once = RunsAtOnce::No;
};

class CommandTable {
public:
    void add(std::string name, CommandMode mode, CommandBody body, RunsAtOnce at_once = RunsAtOnce::No);
    const CommandSpec* find(const std::string& name) const;
    size_t size() const { return rows_.size(); }
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandSpec> rows_;
};

// Runs a closure on the task runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

class Dispatcher {
public:
    // crash_logs_dir: where a body's fault is recorded when no state exists
    // yet; once it does, the faults go to the state's logs folder.
    Dispatcher(const CommandTable& table, TaskSpawner spawn, std::filesystem::path crash_logs_dir);
    void set_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }
    const std::shared_ptr<AppState>& state() const { return state_; }
    // True when the name is a command (the call is then answered, now or
    // later); false leaves the reply untouched.
    bool dispatch(CommandCall call);
    // A Sync command the table lets run at once on any thread.
    bool runs_at_once(const std::string& name) const;

private:
    void run(const CommandSpec& spec, CommandCall& call);
    const CommandTable& table_;
    TaskSpawner spawn_;
    std::filesystem::path crash_logs_dir_;
    std::shared_ptr<AppState> state_;
};

} // namespace vantrel
