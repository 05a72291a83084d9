/*
 * One background thread polls the listening socket and gives each accepted connection a thread of
 * its own, which does any TLS handshake, reads the request, runs the handler and shuts the socket
 * down. Handlers of overlapping connections run at the same time, so state they share with the
 * test needs its own guarding. The mutex covers the open descriptors and the thread list, which
 * the destructor uses to unblock and join what still runs. An atomic flag tells the accept thread
 * and sleeping handlers to stop.
 */
#pragma once
// A small HTTP(S) server on 127.0.0.1 for tests: each connection runs on its
// own thread and hands its first request to the test's handler, which answers
// it in any way it likes (a plain response, raw bytes, a slow body, or a
// WebSocket on the plain socket). One request per connection.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vantrel::test {

namespace lb_net = boost::asio;
namespace lb_beast = boost::beast;
namespace lb_http = lb_beast::http;

// Made afresh for each connection and valid only during the handler call, since write_raw and
// socket refer to objects that belong to the connection's thread.
class HttpExchange {
public:
    lb_http::request<lb_http::string_body> request;
    // The plain socket (none over TLS), for a WebSocket upgrade.
    lb_net::ip::tcp::socket* socket = nullptr;
    std::function<bool(std::string_view)> write_raw; // false once the peer is gone
    const std::atomic<bool>* stopping = nullptr;

    std::string target() const { return std::string(request.target()); }
    std::string header(std::string_view name) const {
        // The lookup ignores letter case; an absent header and an empty one both give "".
        auto it = request.find(lb_beast::string_view(name.data(), name.size()));
        return it == request.end() ? std::string() : std::string(it->value());
    }
    // Header names in the order they came.
    std::vector<std::string> header_names() const {
        std::vector<std::string> out;
        for (const auto& f : request) out.emplace_back(f.name_string());
        return out;
    }
    bool respond(unsigned status, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
        bool has_length = false;
        for (const auto& [k, v] : headers) {
            text += k + ": " + v + "\r\n";
            // A Content-Length from the caller, in any letter case, is kept, so a test can
            // announce a length that differs from the body. Otherwise the body's size is used:
            // respond(200, "ok") sends Content-Length: 2.
            has_length |= lb_beast::iequals(k, "content-length");
        }
        if (!has_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        return write_raw(text);
    }
    // Sleeps in short steps; false when the server is shutting down.
    bool sleep_for(std::chrono::milliseconds ms) const {
        // The short steps keep the server's destructor, which joins this thread, from waiting out
        // a long pause.
        for (auto until = std::chrono::steady_clock::now() + ms; std::chrono::steady_clock::now() < until;) {
            if (stopping->load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !stopping->load();
    }
};

class LoopbackServer {
public:
    using Handler = std::function<void(HttpExchange&)>;

    // Binds at once (port 0: any free one). With cert and key files, HTTPS.
    explicit LoopbackServer(Handler handler, uint16_t port = 0,
                            std::optional<std::pair<std::string, std::string>> tls = {})
        : handler_(std::move(handler)) {
        if (tls) {
            tls_ = std::make_unique<lb_net::ssl::context>(lb_net::ssl::context::tls_server);
            tls_->use_certificate_chain_file(tls->first);
            tls_->use_private_key_file(tls->second, lb_net::ssl::context::pem);
        }
        lb_net::ip::tcp::endpoint ep(lb_net::ip::make_address("127.0.0.1"), port);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(lb_net::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
        // A connection can be gone between poll and accept; a blocking accept would then hang the
        // thread, and the destructor with it.
        acceptor_.non_blocking(true);
        port_ = acceptor_.local_endpoint().port();
        // Started last, since the thread uses the acceptor and tls_ without a lock.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        // Joined first, so that no descriptor or thread is added after the lists are taken below.
        accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_);
            // This wakes threads blocked on their socket; closing the descriptor stays with the
            // socket object that owns it.
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
            // Taken out so the joins run without the lock: serve needs m_ to finish and would
            // deadlock otherwise.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
    }
    // Counts accepted sockets, also those whose handshake or request then fails.
    int connections() const { return connections_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{acceptor_.native_handle(), POLLIN, 0};
            // The 20 ms limit bounds how long a stop goes unnoticed while nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            lb_beast::error_code ec;
            auto sock = std::make_shared<lb_net::ip::tcp::socket>(ioc_);
            acceptor_.accept(*sock, ec);
            if (ec) continue;
            ++connections_;
            std::lock_guard lock(m_);
            open_fds_.push_back(sock->native_handle());
            threads_.emplace_back([this, sock] { serve(*sock); });
        }
    }

    template <class Stream>
    void exchange(Stream& stream, lb_net::ip::tcp::socket* plain) {
        lb_beast::flat_buffer buf;
        HttpExchange ex;
        lb_beast::error_code ec;
        lb_http::read(stream, buf, ex.request, ec);
        if (ec) return;
        ex.socket = plain;
        ex.stopping = &stopping_;
        ex.write_raw = [&stream](std::string_view bytes) {
            lb_beast::error_code wec;
            lb_net::write(stream, lb_net::buffer(bytes.data(), bytes.size()), wec);
            return !wec;
        };
        // An exception leaving a thread's function would end the whole test process; here it just
        // ends the connection.
        try {
            handler_(ex);
        } catch (...) {}
    }

    void serve(lb_net::ip::tcp::socket& sock) {
        if (tls_) {
            lb_net::ssl::stream<lb_net::ip::tcp::socket&> s(sock, *tls_);
            lb_beast::error_code ec;
            s.handshake(lb_net::ssl::stream_base::server, ec);
            if (!ec) exchange(s, nullptr);
            s.shutdown(ec);
        } else {
            exchange(sock, &sock);
        }
        std::lock_guard lock(m_);
        // Removed before the socket is closed, so the destructor cannot shut down a descriptor
        // number that has since been reused.
        std::erase(open_fds_, sock.native_handle());
        lb_beast::error_code ec;
        sock.shutdown(lb_net::socket_base::shutdown_both, ec);
    }

    Handler handler_;
    lb_net::io_context ioc_;
    lb_net::ip::tcp::acceptor acceptor_{ioc_};
    std::unique_ptr<lb_net::ssl::context> tls_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread accept_thread_;
    std::mutex m_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
};

} // namespace vantrel::test
