#pragma once
// Browser mode: the page and its bridge served over HTTP and a WebSocket on
// 127.0.0.1. Only the page that traded the launch token for the session
// cookie, from our own origin and naming our own host, may call or listen,
// and of those pages only the one that holds the seat (see ipc_script.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "shell/bridge.h"

namespace vantrel::shell {

inline constexpr int kDefaultServePort = 17420;

struct ServerOptions {
    std::optional<int> port; // nullopt: kDefaultServePort; 0: any free port
    std::string token;       // empty: a fresh random token
    // Open connections at most; 0: a share of the file-handle limit, so that the
    // database, the logs and the side programs always find a handle.
    size_t max_connections = 0;
    // How long a connection that has not shown the session may stay silent.
    std::chrono::milliseconds untrusted_idle{10'000};
    // A page's socket silent this long is pinged at half of it and closed at its
    // end, unless a call of it is still running.
    std::chrono::milliseconds idle_limit = std::chrono::minutes(5);
    // One message of the page that holds the seat: it sends the whole project with
    // every save. As large as a page can make one text (its browser's strings end
    // near 2^29 characters), twice the largest project configuration the app
    // imports. Every other socket's limit is 64 MiB. Memory stays bounded by them:
    // a larger message is dropped as it comes and answered with an error.
    size_t seated_message_max = size_t(512) << 20;
    // Calls that are served on the socket's own thread once the start-up's
    // setup has run (the command table's Immediate rows); none when empty.
    std::function<bool(const std::string&)> runs_at_once{};
};

// 32 random bytes as 64 hex digits (throws AppError when the system has no randomness).
std::string fresh_session_token();

// Page files, assets and sockets are served on the server's own threads; calls
// run on `commands`, the event loop, so a long command never holds up a page load.
class Server {
public:
    Server(boost::asio::io_context& commands, std::shared_ptr<Bridge> bridge, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts accepting; throws AppError when the port can't be had.
    void start();
    // Stops serving and joins the server's threads; not from a call's reply.
    void stop();

    uint16_t port() const;
    const std::string& token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string url() const;
    // http://127.0.0.1:PORT
    std::string origin() const;
    std::string cookie_name() const;

    struct Impl;

private:
    std::unique_ptr<boost::asio::io_context> io_;
    std::shared_ptr<Impl> impl_;
    std::vector<std::thread> threads_;
};

} // namespace vantrel::shell
