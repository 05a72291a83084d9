#pragma once
// Asio's blocking reads wait on poll() without end, whatever SO_RCVTIMEO says. A test
// reads asynchronously for a bounded time instead, so a reply that never comes fails
// the test rather than hanging it.
#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/system/error_code.hpp>

namespace vantrel::test {

// Generous, for a loaded machine; short enough for a reply that never comes to fail the test.
constexpr std::chrono::seconds kReplyLimit{20};

// Runs the asynchronous read that `start` begins on `stream` (whose io_context is `c`)
// for at most `limit`: its error, or timed_out after cancelling it. Either way the
// read has ended when this returns, so nothing it uses is left in use.
template <class Stream, class Start>
boost::system::error_code bounded_read(boost::asio::io_context& c, Stream& stream, Start start,
                                       std::chrono::seconds limit = kReplyLimit) {
    std::optional<boost::system::error_code> out;
    start([&](boost::system::error_code ec, size_t) { out = ec; });
    c.restart();
    c.run_for(limit);
    if (out) return *out;
    boost::beast::get_lowest_layer(stream).cancel();
    c.restart();
    c.run();
    return boost::asio::error::timed_out;
}

} // namespace vantrel::test
