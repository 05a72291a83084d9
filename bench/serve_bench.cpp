// Reply latency of a real `vantrel --serve` over its WebSocket, next to a
// bare Beast WebSocket server on loopback that answers the same number of
// bytes: what the server, the bridge and the command add to the transport.
// Two sizes: a small reply (plugin:app|version) and one over 4 KiB
// (bootstrap_project of the default project), for which the bare server also
// opens the app's database with sqlite3 and reads the project's tables, every
// column copied out, as a load must.
#include <benchmark/benchmark.h>

#include <string>

#include "support/bare_ws_server.h"
#include "support/bench_setup.h"
#include "support/big_project.h"
#include "support/served_app.h"

namespace {

// The page's session on a served app, with the two replies it gave.
struct Served {
    vantrel::test::ServedHome app;
    std::string small_reply, big_reply;

    Served() {
        app.start();
        small_reply = round_trip(small_call());
        big_reply = round_trip(big_call());
        using vantrel::bench::fail;
        if (small_reply.find("\"ok\"") == std::string::npos) fail("version call failed: " + small_reply);
        if (big_reply.find("\"ok\"") == std::string::npos || big_reply.size() <= 4096)
            fail("bootstrap_project gave no reply over 4 KiB: " + big_reply.substr(0, 300));
    }
    std::string round_trip(const std::string& text) { return app.page->round_trip(text); }
    static std::string small_call() { return R"({"id":1,"cmd":"plugin:app|version","args":{}})"; }
    static std::string big_call() { return R"({"id":2,"cmd":"bootstrap_project","args":{}})"; }
};

Served& served() {
    static Served s;
    return s;
}

// The served app's database file.
std::filesystem::path app_database(const std::filesystem::path& home) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.path().filename() == "app.db") return e.path();
    vantrel::bench::fail("the served app has no app.db under " + home.string());
}

// The bare server: a prepared text of the size vantrel answered, and for the
// big call first the project's tables read with sqlite3.
struct BareEcho {
    std::string small_reply = served().small_reply, big_reply = served().big_reply;
    std::filesystem::path database = app_database(served().app.home.path());
    vantrel::bench::BareWsServer server{[this](const std::string& message) -> const std::string& {
        if (message.find("bootstrap") == std::string::npos) return small_reply;
        if (vantrel::bench::BareProject(database, {}).read() == 0) vantrel::bench::fail("no rows");
        return big_reply;
    }};
    std::string round_trip(const std::string& text) { return server.round_trip(text); }
};

BareEcho& bare() {
    static BareEcho b;
    return b;
}

template <class Target>
void round_trips(benchmark::State& state, Target& target, const std::string& call, const std::string& expected) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string r = target.round_trip(call);
        bytes = r.size();
        benchmark::DoNotOptimize(r);
    }
    if (bytes != expected.size()) state.SkipWithError("the reply changed size");
    state.counters["reply_bytes"] = double(bytes);
}

void BM_VantrelSmallReply(benchmark::State& state) {
    round_trips(state, served(), Served::small_call(), served().small_reply);
}
void BM_BareEchoSmallReply(benchmark::State& state) {
    round_trips(state, bare(), Served::small_call(), served().small_reply);
}
void BM_VantrelBigReply(benchmark::State& state) {
    round_trips(state, served(), Served::big_call(), served().big_reply);
}
void BM_BareEchoBigReply(benchmark::State& state) {
    round_trips(state, bare(), Served::big_call(), served().big_reply);
}

} // namespace

BENCHMARK(BM_VantrelSmallReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareEchoSmallReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VantrelBigReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareEchoBigReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
