#pragma once
// A dispatcher over one feature's rows with a fresh AppState in a temporary
// folder; asynchronous bodies run inline so a call returns with its answer.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "database/migrations.h"
#include "support/temp_dir.h"

namespace vantrel::test {

// The window side of a call: keeps every event with its parsed payload.
struct EventRecorder : AppHandle {
    std::mutex m;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(m);
        events.emplace_back(event, nlohmann::json::parse(payload));
    }
    std::optional<std::string> open_path(const std::string&) override { return std::nullopt; }
    // The payloads of one event, in order.
    std::vector<nlohmann::json> of(const std::string& event) {
        std::lock_guard lock(m);
        std::vector<nlohmann::json> out;
        for (auto& [e, p] : events)
            if (e == event) out.push_back(p);
        return out;
    }
};

struct CommandHarness {
    TempDir d;
    CommandTable table;
    std::shared_ptr<AppState> state;
    Dispatcher dispatcher{table, [](std::function<void()> f) { f(); }, d / "crash"};

    explicit CommandHarness(const std::function<void(CommandTable&)>& register_rows, bool migrate = true) {
        register_rows(table);
        state = std::make_shared<AppState>(make_app_state(derive_app_paths(d / "root", false), std::nullopt));
        create_app_folders(state->paths);
        if (migrate) run_migrations(state->paths.database_path, state->paths.backups_dir);
        dispatcher.set_state(state);
    }

    CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                      std::shared_ptr<AppHandle> app = nullptr) {
        CommandReply got{false, "(no reply)"};
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.app = std::move(app);
        c.reply = [&](CommandReply r) { got = std::move(r); };
        EXPECT_TRUE(dispatcher.dispatch(std::move(c))) << name;
        return got;
    }

    // The parsed reply of a call that must succeed.
    nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        CommandReply r = call(name, std::move(args));
        EXPECT_TRUE(r.ok) << name << ": " << r.text;
        return r.ok ? nlohmann::json::parse(r.text) : nlohmann::json();
    }
};

} // namespace vantrel::test
