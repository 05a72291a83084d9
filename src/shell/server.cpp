#include "shell/server.h"
#include "records/json_core.h"
#include "records/json_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>

#include "shell/debug_log.h"
#include "shell/http_util.h"
#include "shell/ipc_message.h"
#include "shell/ipc_script.h"
#include "utils/app_error.h"
#include "utils/memory_return.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace vantrel::shell {

namespace {

constexpr size_t kChunk = 64 * 1024;
// One message of a page that does not hold the seat (see ServerOptions::seated_message_max).
constexpr size_t kMaxMessage = 64 * 1024 * 1024;
// A buffer grown past this by one message is let go once it is read.
constexpr size_t kKeptBuffer = 4 * 1024 * 1024;
// A refused socket is only ever answered the ACL text: its call needs no more.
constexpr size_t kMaxRefusedMessage = 64 * 1024;
// Enough that one slow video stream never waits behind another request.
constexpr int kServerThreads = 2;
// What is kept of a message over the limit: enough to name its call in the answer.
constexpr size_t kMessageHead = 256;
// A reply longer than this goes out in parts of at most this much of its text to a page that
// takes them: a browser takes a message in, and lets its page read it, in one task.
constexpr size_t kReplyPartBytes = 1024 * 1024;
constexpr auto kTrustedIdle = std::chrono::seconds(120);
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);

// A quarter of the file-handle limit: a connection may hold an open asset besides its socket,
// and the rest stays for the database, the logs and the side programs.
size_t default_max_connections() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024;
    const auto handles = static_cast<size_t>(rl.rlim_cur);
    return std::clamp<size_t>(handles > 64 ? (handles - 64) / 4 : 0, 8, 1024);
}

// Streams a FileSlice with pread, one chunk at a time.
struct FileSliceBody {
    using value_type = std::shared_ptr<FileSlice>;
    static std::uint64_t size(const value_type& v) { return v ? v->length : 0; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (!body_ || pos_ >= body_->length) return boost::none;
            if (!buf_) buf_ = std::make_unique<char[]>(kChunk);
            size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, body_->length - pos_));
            ssize_t n;
            do {
                n = ::pread(body_->fd, buf_.get(), want, static_cast<off_t>(body_->offset + pos_));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // The file shrank or can't be read: end the response early.
                ec = n == 0 ? make_error_code(net::error::eof) : beast::error_code(errno, beast::system_category());
                return boost::none;
            }
            pos_ += static_cast<uint64_t>(n);
            return {{net::const_buffer(buf_.get(), static_cast<size_t>(n)), pos_ < body_->length}};
        }

    private:
        const value_type& body_;
        uint64_t pos_ = 0;
        std::unique_ptr<char[]> buf_;
    };
};

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    }
    return {};
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string json_text(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The id of a call from the start of its text, as the page writes it: {"id":N,...
// "null" when the text starts otherwise.
std::string id_from_head(std::string_view head) {
    auto skip_space = [&] {
        while (!head.empty() &&
               (head.front() == ' ' || head.front() == '\t' || head.front() == '\n' || head.front() == '\r'))
            head.remove_prefix(1);
    };
    auto take = [&](std::string_view word) {
        skip_space();
        if (head.substr(0, word.size()) != word) return false;
        head.remove_prefix(word.size());
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":")) return "null";
    skip_space();
    size_t n = head.starts_with('-') ? 1 : 0;
    const size_t digits_from = n;
    while (n < head.size() && n < 20 && head[n] >= '0' && head[n] <= '9') ++n;
    if (n == digits_from || n >= head.size()) return "null";
    std::string_view rest = head.substr(n);
    if (rest.front() != ',' && rest.front() != '}' && rest.front() != ' ') return "null";
    return std::string(head.substr(0, n));
}

} // namespace

std::string fresh_session_token() {
    unsigned char bytes[32];
    if (!random_bytes(bytes, sizeof bytes)) throw AppError::message("cannot make a session token: no randomness");
    return lower_hex(bytes, sizeof bytes);
}

namespace {
class WsSession;

} // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    net::io_context& ioc;      // the server's own
    net::io_context& commands; // the event loop
    std::shared_ptr<Bridge> bridge;
    ServerOptions options;
    tcp::acceptor acceptor;
    uint16_t port = 0;
    std::string token;
    std::string session; // the cookie's value
    std::string host;    // "127.0.0.1:PORT"
    std::string origin;  // "http://127.0.0.1:PORT"
    std::string cookie;  // the cookie's name

    // Open connections, oldest first, under the cap.
    struct Slot;
    std::mutex slots_mu;
    std::list<Slot*> slots;
    size_t dropping = 0; // slots being closed to make room
    size_t max_connections = 0;
    std::atomic<bool> loop_running{false}; // the start-up's setup on the event loop has ended
    net::steady_timer accept_retry;
    std::chrono::milliseconds accept_backoff{0};

    Impl(net::io_context& c, net::io_context& cmds, std::shared_ptr<Bridge> b, ServerOptions o)
        : ioc(c), commands(cmds), bridge(std::move(b)), options(std::move(o)), acceptor(net::make_strand(c)),
          accept_retry(acceptor.get_executor()) {}

    void accept();
    void retry_accept();
    bool connection_waiting(); // one is queued on the acceptor
    std::shared_ptr<Slot> admit(const net::any_io_executor& ex);
    bool drop_oldest_untrusted(); // slots_mu held
    void trust(Slot& slot);

    // One page at a time may call, as the window is one window: the seat.
    // A page takes it when it is free, when it was its own before a reload, or
    // with force, and then the page that had it is told and stops.
    bool claim_seat(const std::shared_ptr<WsSession>& s, bool force, const std::string& page);
    // Takes a free seat; false while another page holds it.
    bool sit(const std::shared_ptr<WsSession>& s) { return claim_seat(s, false, {}); }
    bool seated_elsewhere(const WsSession* s);
    bool holds_seat(const WsSession* s);
    void leave_seat(const WsSession* s);

    std::mutex seat_mu;
    std::weak_ptr<WsSession> seat;
    std::string seat_page; // the holder's page id, when it gave one
};

// A connection's place under the cap. Until it shows the session it is the
// first to go when a newer connection or the file handles need room.
struct Server::Impl::Slot : std::enable_shared_from_this<Slot> {
    std::shared_ptr<Impl> server;
    std::list<Slot*>::iterator at;
    net::any_io_executor executor;
    bool trusted = false;  // slots_mu
    bool dropping = false; // slots_mu
    // Set and called on `executor` only: closes whichever session holds the connection now.
    std::function<void()> close;

    ~Slot() {
        std::lock_guard lock(server->slots_mu);
        if (dropping) --server->dropping;
        server->slots.erase(at);
    }
};

std::shared_ptr<Server::Impl::Slot> Server::Impl::admit(const net::any_io_executor& ex) {
    std::lock_guard lock(slots_mu);
    if (slots.size() - dropping >= max_connections && !drop_oldest_untrusted()) return nullptr;
    // Dropped connections close on their own threads: never hold many more than the cap meanwhile.
    if (slots.size() >= 2 * max_connections) return nullptr;
    auto slot = std::make_shared<Slot>();
    slot->server = shared_from_this();
    slot->executor = ex;
    slot->at = slots.insert(slots.end(), slot.get());
    return slot;
}

bool Server::Impl::drop_oldest_untrusted() {
    for (Slot* s : slots) {
        if (s->trusted || s->dropping) continue;
        s->dropping = true;
        ++dropping;
        net::post(s->executor, [weak = s->weak_from_this()] {
            if (auto slot = weak.lock(); slot && slot->close) slot->close();
        });
        return true;
    }
    return false;
}

void Server::Impl::trust(Slot& slot) {
    std::lock_guard lock(slots_mu);
    slot.trusted = true;
}

namespace {

using Slot = Server::Impl::Slot;

class WsSession : public BridgeClient, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, std::shared_ptr<Server::Impl> server, std::shared_ptr<Slot> slot, bool authorised)
        : ws_(std::move(socket)), watch_(ws_.get_executor()), server_(std::move(server)), slot_(std::move(slot)),
          authorised_(authorised) {}

    template <class Request>
    void start(Request req) {
        slot_->close = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->ws_.next_layer().close();
        };
        if (authorised_) {
            server_->trust(*slot_);
            auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
            // Our page's socket has its own keep-alive, which spares a socket with a call running.
            timeout.idle_timeout = websocket::stream_base::none();
            ws_.set_option(timeout);
            // Messages are read a piece at a time and measured here, so one over the limit gets an answer.
            ws_.read_message_max(0);
        } else {
            const auto idle = server_->options.untrusted_idle;
            ws_.set_option(websocket::stream_base::timeout{idle, idle, false});
            ws_.read_message_max(kMaxRefusedMessage);
        }
        // One frame per reply: Beast's 4 KiB fragments would each wait out Nagle and the delayed ACK.
        ws_.auto_fragment(false);
        ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    void send_event(int64_t subscription, int64_t, const std::string& event, const std::string& payload) override {
        post_send("{\"event\":" + json_text(event) + ",\"id\":" + std::to_string(subscription) +
                  ",\"payload\":" + payload + "}");
    }

    // Another page took the seat: this one is closed with the code that tells its page so.
    void seat_taken() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            websocket::close_reason why(static_cast<std::uint16_t>(kSeatTakenCloseCode));
            why.reason = "Vantrel was opened in another page";
            self->ws_.async_close(why, [self](beast::error_code) {});
        });
    }

private:
    using Clock = std::chrono::steady_clock;

    void on_accept(beast::error_code ec) {
        if (ec) return;
        if (authorised_) {
            heard_ = Clock::now();
            // Runs inside our own reads, which hold the session.
            ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = Clock::now(); });
            watch();
        }
        read();
    }

    // Pings a socket silent for half the idle limit; closes one silent for all of it,
    // unless an answer is still to come or to go out.
    void watch() {
        const auto limit = server_->options.idle_limit;
        watch_.expires_after(std::max<Clock::duration>(limit / 4, std::chrono::milliseconds(1)));
        watch_.async_wait([self = shared_from_this(), limit](beast::error_code ec) {
            if (ec || self->ended_) return;
            const auto silent = Clock::now() - self->heard_;
            if (silent >= limit && self->running_ == 0 && self->outbox_.empty()) {
                debug_log("closing a page socket that answered no ping");
                beast::get_lowest_layer(self->ws_).close();
                return;
            }
            if (silent >= limit / 2 && !self->pinging_) {
                self->pinging_ = true;
                self->ws_.async_ping({}, [self](beast::error_code) { self->pinging_ = false; });
            }
            self->watch();
        });
    }

    void read() {
        ws_.async_read_some(in_, kChunk * 16, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, size_t) {
        if (ec) {
            ended_ = true;
            watch_.cancel();
            server_->leave_seat(this);
            server_->bridge->drop_client(this);
            return;
        }
        heard_ = Clock::now();
        const size_t limit = message_limit();
        if (skipped_ > 0 || in_.size() > limit) {
            // Over the limit: keep the head to name the call, drop the rest as it comes.
            if (skipped_ == 0) head_ = beast::buffers_to_string(beast::buffers_prefix(kMessageHead, in_.data()));
            skipped_ += in_.size();
            in_.consume(in_.size());
        }
        if (!ws_.is_message_done()) return read();
        if (skipped_ > 0) {
            post_send("{\"id\":" + id_from_head(head_) + ",\"err\":" +
                      json_text("message too big: " + std::to_string(skipped_) + " bytes, over the " +
                                std::to_string(limit >> 20) + " MiB limit of one message") +
                      "}");
            skipped_ = 0;
            head_.clear();
            in_.shrink_to_fit();
        } else {
            std::string text = beast::buffers_to_string(in_.data());
            in_.consume(in_.size());
            if (in_.capacity() > kKeptBuffer) in_.shrink_to_fit();
            handle(std::move(text));
        }
        // A refused socket is answered once and then closed.
        if (authorised_) read();
        else closing_ = true;
    }

    // Our page's messages may be larger once it holds the seat; a refused socket's never are.
    size_t message_limit() const {
        return authorised_ && server_->holds_seat(this) ? server_->options.seated_message_max : kMaxMessage;
    }

    void handle(std::string text) {
        // The records' own reader: -0 stays a float and broken UTF-8 is an error, as for every record.
        IpcRefusal refused;
        std::optional<IpcCall> msg = read_ipc_call(std::move(text), &refused);
        if (!msg) return answer(refused.id, reply_error(refused.error));
        std::string id = std::move(msg->id);
        std::string cmd = std::move(msg->cmd);
        if (!authorised_) return answer(id, reply_error("Command " + cmd + " not allowed by ACL"));
        nlohmann::json args = std::move(msg->args);
        if (cmd == kClaimSeatCall) {
            const bool force = args.is_object() && args.value("force", nlohmann::json(false)) == true;
            auto page = args.is_object() ? args.value("page", nlohmann::json()) : nlohmann::json();
            const std::string page_id = page.is_string() ? page.get<std::string>() : std::string();
            return answer(id, reply_bool(server_->claim_seat(shared_from_this(), force, page_id)));
        }
        if (!server_->sit(shared_from_this())) return answer(id, reply_error(std::string(kOpenElsewhereError)));

        // Calls queue on the event loop; this socket keeps reading and serving meanwhile.
        // Only weak references cross over: the loop must never end a socket's or the server's life.
        ++running_;
        auto reply = [weak = weak_from_this(), id, parts = msg->parts](CommandReply r) {
            if (auto self = weak.lock()) self->answer(id, std::move(r), true, parts);
        };
        // A command the table lets run at once (a cancel only raises a flag): served on this socket's thread, so
        // a Stop never waits behind a synchronous command (a big save) that holds the loop. Until
        // the loop runs, the start-up may still be making the state, and it waits there.
        if (server_->loop_running && server_->options.runs_at_once && server_->options.runs_at_once(cmd)) {
            server_->bridge->call(shared_from_this(), cmd, std::move(args), std::move(reply),
                                  std::move(msg->arg_texts));
            return;
        }
        net::post(server_->commands,
                  [weak = weak_from_this(), weak_server = std::weak_ptr<Server::Impl>(server_), cmd = std::move(cmd),
                   args = std::move(args), texts = std::move(msg->arg_texts), reply = std::move(reply)]() mutable {
                      auto server = weak_server.lock();
                      if (!server) return;
                      std::shared_ptr<WsSession> self = weak.lock();
                      // Taken over while it waited: the call belongs to a page that stopped.
                      if (server->seated_elsewhere(self.get()))
                          return reply(reply_error(std::string(kOpenElsewhereError)));
                      std::shared_ptr<Bridge> bridge = server->bridge;
                      server.reset();
                      bridge->call(self, cmd, std::move(args), std::move(reply), std::move(texts));
                  });
    }

    // Any thread. `ends_call`: the answer of a call counted in running_. `parts`: its page takes
    // a long reply as {"parts":N} and then N messages whose texts, joined, are the reply's message.
    void answer(const std::string& id, CommandReply r, bool ends_call = false, bool parts = false) {
        if (!r.ok) return post_send("{\"id\":" + id + ",\"err\":" + json_text(r.text) + "}", ends_call);
        // A reply's text goes out as it is, between its head and tail: a whole project is never copied.
        auto text = std::make_shared<const std::string>(std::move(r.text));
        std::vector<Frame> frames;
        for (size_t from = 0, to = 0; from < text->size() || frames.empty(); from = to) {
            to = parts ? std::min(text->size(), from + kReplyPartBytes) : text->size();
            // Each part is whole characters, as every text message must be.
            while (to > from && to < text->size() && (static_cast<unsigned char>((*text)[to]) & 0xC0) == 0x80) --to;
            if (to == from) to = std::min(text->size(), from + kReplyPartBytes);
            frames.push_back(Frame{frames.empty() ? "{\"id\":" + id + ",\"ok\":" : "", text, from, to, ""});
        }
        frames.back().tail = "}";
        if (frames.size() > 1)
            frames.insert(frames.begin(), Frame{"{\"parts\":" + std::to_string(frames.size()) + "}"});
        post_send(std::move(frames), ends_call);
    }

    // One frame's text in up to three pieces.
    struct Frame {
        std::string head{};
        std::shared_ptr<const std::string> text{}; // a reply's, shared by the parts it goes out in
        size_t from = 0, to = 0;                   // this frame's span of it
        std::string tail{};
    };

    // Any thread: queue one text frame.
    void post_send(std::string text, bool ends_call = false) {
        std::vector<Frame> one;
        one.push_back(Frame{std::move(text)});
        post_send(std::move(one), ends_call);
    }

    // The frames go out one after another, nothing between them.
    void post_send(std::vector<Frame> frames, bool ends_call) {
        net::post(ws_.get_executor(), [self = shared_from_this(), frames = std::move(frames), ends_call]() mutable {
            if (ends_call) --self->running_;
            const bool idle = self->outbox_.empty();
            for (Frame& f : frames) self->outbox_.push_back(std::move(f));
            if (idle) self->write_next();
        });
    }

    void write_next() {
        ws_.text(true);
        const Frame& f = outbox_.front();
        const std::string_view text = f.text ? std::string_view(*f.text).substr(f.from, f.to - f.from) : "";
        const std::array<net::const_buffer, 3> pieces{net::buffer(f.head), net::buffer(text.data(), text.size()),
                                                      net::buffer(f.tail)};
        ws_.async_write(pieces, beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, size_t) {
        if (ec) {
            outbox_.clear();
            return;
        }
        std::shared_ptr<const std::string> text = std::move(outbox_.front().text);
        outbox_.pop_front();
        // A large reply is freed only here, once its last part is on its way.
        if (text && text.use_count() == 1) {
            const size_t written = text->size();
            text.reset();
            return_memory_after(written);
        }
        if (!outbox_.empty()) return write_next();
        if (closing_)
            ws_.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::string head_;   // of a message over the limit
    size_t skipped_ = 0; // bytes of it dropped so far
    std::deque<Frame> outbox_;
    net::steady_timer watch_;
    Clock::time_point heard_;
    int running_ = 0; // calls handed to the loop and not yet answered
    bool pinging_ = false;
    bool ended_ = false;
    std::shared_ptr<Server::Impl> server_;
    std::shared_ptr<Slot> slot_;
    bool authorised_;
    bool closing_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<Server::Impl> server, std::shared_ptr<Slot> slot)
        : stream_(std::move(socket)), server_(std::move(server)), slot_(std::move(slot)) {}

    void start() {
        slot_->close = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->stream_.close();
        };
        read();
    }

private:
    using Request = http::request<http::string_body>;

    void read() {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(64 * 1024);
        // Our own page may keep a connection for later requests; anyone else gets little time.
        if (trusted_) stream_.expires_after(kTrustedIdle);
        else stream_.expires_after(server_->options.untrusted_idle);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, size_t) {
        if (ec) {
            if (ec != http::error::end_of_stream) debug_log("http read: " + ec.message());
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        Request req = parser_->release();
        handle(std::move(req));
    }

    bool host_ok(const Request& req) const { return sv(req[http::field::host]) == server_->host; }
    bool origin_is_ours(const Request& req) const { return sv(req[http::field::origin]) == server_->origin; }
    bool origin_absent_or_ours(const Request& req) const {
        auto o = sv(req[http::field::origin]);
        return o.empty() || o == server_->origin;
    }
    bool has_session(const Request& req) const {
        return same_secret(cookie_value(sv(req[http::field::cookie]), server_->cookie), server_->session);
    }

    // Another port of 127.0.0.1 is the same site and gets the cookie, so the browser's own
    // word on where a request comes from decides: our pages, or an address typed or opened.
    static bool fetch_site_ok(const Request& req) {
        auto site = sv(req["Sec-Fetch-Site"]);
        return site.empty() || site == "same-origin" || site == "none";
    }

    void handle(Request req) {
        if (!host_ok(req)) return send_text(req, http::status::forbidden, "Forbidden: unknown host");
        if (!fetch_site_ok(req))
            return send_text(req, http::status::forbidden, "Forbidden: a request from another site");
        // Only a path is served ("*" or a whole URL as the target are not).
        const std::optional<Target> parsed = split_target(sv(req.target()));
        if (!parsed) return send_text(req, http::status::not_found, "not found");
        const Target& target = *parsed;

        if (websocket::is_upgrade(req)) {
            if (target.path != "/ipc") return send_text(req, http::status::not_found, "not found");
            bool authorised = origin_is_ours(req) && has_session(req);
            if (!authorised) debug_log("refusing the calls of a WebSocket without our origin and session");
            std::make_shared<WsSession>(stream_.release_socket(), server_, std::move(slot_), authorised)
                ->start(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return send_text(req, http::status::method_not_allowed, "method not allowed");

        const bool session = has_session(req) && origin_absent_or_ours(req);
        const bool is_asset = target.path.substr(0, kAssetPrefix.size()) == kAssetPrefix;
        bool trade_token = false;
        if (!session) {
            auto t = query_param(target.query, "token");
            trade_token = !is_asset && t && same_secret(*t, server_->token) && origin_absent_or_ours(req);
            if (!trade_token)
                return send_text(req, http::status::forbidden,
                                 "Forbidden: open the address Vantrel printed when it started (VANTREL_URL=...)");
        }
        if (!trusted_) {
            trusted_ = true;
            server_->trust(*slot_);
        }

        std::optional<std::string_view> range;
        if (auto h = sv(req[http::field::range]); !h.empty()) range = h;
        HttpReply r = server_->bridge->serve(target.path, range);
        if (r.html_page && r.status == 200) r.body = inject_ipc_script(r.body, IpcPlatform::Browser);
        if (trade_token)
            r.headers.emplace_back("Set-Cookie",
                                   server_->cookie + "=" + server_->session + "; Path=/; HttpOnly; SameSite=Strict");
        r.headers.emplace_back("Referrer-Policy", "no-referrer");
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        send_reply(req, std::move(r));
    }

    template <class Body>
    void fill(http::response<Body>& res, const Request& req, const HttpReply& r) {
        res.result(static_cast<unsigned>(r.status));
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        res.set(http::field::server, "vantrel");
        // No other page may frame ours or embed what it serves.
        res.set("X-Frame-Options", "DENY");
        res.set("Cross-Origin-Resource-Policy", "same-origin");
        res.insert("Content-Security-Policy", "frame-ancestors 'none'");
        if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
        for (const auto& [k, v] : r.headers) res.insert(k, v);
    }

    void send_reply(const Request& req, HttpReply r) {
        const bool head = req.method() == http::verb::head;
        if (head) {
            auto res = std::make_shared<http::response<http::empty_body>>();
            fill(*res, req, r);
            res->content_length(r.file ? r.file->length : r.body.size());
            return write(res, res->need_eof());
        }
        if (r.file) {
            auto res = std::make_shared<http::response<FileSliceBody>>();
            fill(*res, req, r);
            res->body() = std::move(r.file);
            res->prepare_payload();
            return write(res, res->need_eof());
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        fill(*res, req, r);
        res->body() = std::move(r.body);
        res->prepare_payload();
        write(res, res->need_eof());
    }

    void send_text(const Request& req, http::status status, std::string text) {
        HttpReply r;
        r.status = static_cast<int>(status);
        r.content_type = "text/plain; charset=utf-8";
        r.body = std::move(text);
        send_reply(req, std::move(r));
    }

    template <class Response>
    void write(std::shared_ptr<Response> res, bool close) {
        // A long video stream to our page must not hit a timeout; a refused client gets no more time to read.
        if (trusted_) stream_.expires_never();
        else stream_.expires_after(server_->options.untrusted_idle);
        http::async_write(stream_, *res, [self = shared_from_this(), res, close](beast::error_code ec, size_t) {
            if (ec || close) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Server::Impl> server_;
    std::shared_ptr<Slot> slot_;
    bool trusted_ = false; // has shown the session or traded the token
};

} // namespace

bool Server::Impl::claim_seat(const std::shared_ptr<WsSession>& s, bool force, const std::string& page) {
    std::shared_ptr<WsSession> before;
    {
        std::lock_guard lock(seat_mu);
        before = seat.lock();
        if (before && before != s && !force && (page.empty() || page != seat_page)) return false;
        if (before != s || !page.empty()) seat_page = page;
        seat = s;
    }
    if (before && before != s) before->seat_taken();
    return true;
}

bool Server::Impl::seated_elsewhere(const WsSession* s) {
    std::lock_guard lock(seat_mu);
    auto holder = seat.lock();
    return holder && holder.get() != s;
}

bool Server::Impl::holds_seat(const WsSession* s) {
    std::lock_guard lock(seat_mu);
    return seat.lock().get() == s;
}

void Server::Impl::leave_seat(const WsSession* s) {
    std::lock_guard lock(seat_mu);
    if (seat.lock().get() == s) seat.reset();
}

void Server::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
        if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
        if (ec) {
            debug_log("accept: " + ec.message());
            return self->retry_accept();
        }
        self->accept_backoff = std::chrono::milliseconds(0);
        beast::error_code ignored;
        if (auto slot = self->admit(s.get_executor())) {
            // Replies are whole messages: send each at once instead of waiting for the last ACK.
            s.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(s), self, std::move(slot))->start();
        } else {
            s.close(ignored);
        }
        self->accept();
    });
}

bool Server::Impl::connection_waiting() {
    pollfd p{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Out of file handles, most likely: make room and wait a little, rather than spin on the error.
void Server::Impl::retry_accept() {
    // With no handle free, accept fails even when nobody is waiting: then there is nothing to
    // make room for, and the newest connection, yet to send its request, must stay.
    if (!connection_waiting()) {
        acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->acceptor.is_open()) self->accept();
        });
        return;
    }
    {
        std::lock_guard lock(slots_mu);
        drop_oldest_untrusted();
    }
    accept_backoff = std::clamp(accept_backoff * 2, std::chrono::milliseconds(10), kMaxAcceptBackoff);
    accept_retry.expires_after(accept_backoff);
    accept_retry.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && self->acceptor.is_open()) self->accept();
    });
}

Server::Server(net::io_context& commands, std::shared_ptr<Bridge> bridge, ServerOptions options)
    : io_(std::make_unique<net::io_context>()),
      impl_(std::make_shared<Impl>(*io_, commands, std::move(bridge), std::move(options))) {}

Server::~Server() {
    stop();
    // Sockets still queued in the context hold the Impl: it goes with them.
    impl_.reset();
    io_.reset();
}

void Server::start() {
    Impl& s = *impl_;
    int port = s.options.port.value_or(kDefaultServePort);
    if (port < 0 || port > 65535) throw AppError::message("--port must be a number from 0 to 65535");
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port));
    beast::error_code ec;
    s.acceptor.open(ep.protocol(), ec);
    if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(ep, ec);
    if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        if (ec == net::error::address_in_use)
            throw AppError::message("port " + std::to_string(port) +
                                    " on 127.0.0.1 is in use (is Vantrel already running?); start with --port N");
        throw AppError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    s.port = s.acceptor.local_endpoint().port();
    s.token = s.options.token.empty() ? fresh_session_token() : s.options.token;
    s.session = fresh_session_token();
    s.host = "127.0.0.1:" + std::to_string(s.port);
    s.origin = "http://" + s.host;
    s.cookie = "vantrel_session_" + std::to_string(s.port);
    s.max_connections = s.options.max_connections ? s.options.max_connections : default_max_connections();
    net::post(s.commands, [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock()) impl->loop_running = true;
    });
    s.accept();
    for (int i = 0; i < kServerThreads; ++i) threads_.emplace_back([io = io_.get()] { io->run(); });
}

void Server::stop() {
    if (!impl_) return;
    io_->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
std::string Server::origin() const { return impl_->origin; }
std::string Server::url() const { return impl_->origin + "/?token=" + percent_encode(impl_->token); }
std::string Server::cookie_name() const { return impl_->cookie; }

} // namespace vantrel::shell
