#pragma once
// A bare Beast WebSocket server on loopback with one client of the kind the
// benches use for the app: every message is answered with the text `answer`
// gives for it, in one frame as the app sends its replies. The transport's
// floor beside the app.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/served_app.h"

namespace vantrel::bench {

struct BareWsServer {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor{ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::thread thread;
    test::PageSocket client;

    explicit BareWsServer(std::function<const std::string&(const std::string& message)> answer) {
        namespace net = boost::asio;
        namespace beast = boost::beast;
        using tcp = net::ip::tcp;
        const uint16_t port = acceptor.local_endpoint().port();
        thread = std::thread([this, answer = std::move(answer)] {
            tcp::socket s = acceptor.accept();
            s.set_option(tcp::no_delay(true));
            beast::websocket::stream<tcp::socket> ws(std::move(s));
            ws.auto_fragment(false);
            ws.read_message_max(0);
            ws.accept();
            beast::flat_buffer in;
            for (;;) {
                beast::error_code ec;
                in.clear();
                ws.read(in, ec);
                if (ec) return;
                ws.text(true);
                ws.write(net::buffer(answer(beast::buffers_to_string(in.data()))), ec);
                if (ec) return;
            }
        });
        client.open(port);
    }
    BareWsServer(const BareWsServer&) = delete;
    BareWsServer& operator=(const BareWsServer&) = delete;
    ~BareWsServer() {
        client.close();
        thread.join();
    }
    std::string round_trip(const std::string& text) { return client.round_trip(text); }
};

} // namespace vantrel::bench
