#pragma once
// The one harness for the served app, shared by the tests and the benches: a
// child process whose output is read line by line, the page's first request
// (the printed address, whose token is traded for the session cookie), a
// page connection to `vantrel --serve` (page-file GETs and calls over /ipc),
// and the app served from a home folder of its own.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "shell/http_util.h"
#include "support/bounded_read.h"
#include "support/temp_dir.h"
#include "utils/spawn.h"

namespace vantrel::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The built executable; VANTREL_EXE runs against another build of it.
inline std::filesystem::path vantrel_executable() {
    if (const char* exe = std::getenv("VANTREL_EXE"); exe && *exe) return exe;
    return std::filesystem::path(VANTREL_BINARY_DIR) / "vantrel";
}

// `base` with each of `changes` set in it: a name given again replaces its
// value (a child would see only the first of two).
inline EnvList with_env(EnvList base, const EnvList& changes) {
    for (const auto& [name, value] : changes) {
        auto same = [&](const auto& e) { return e.first == name; };
        if (auto it = std::find_if(base.begin(), base.end(), same); it != base.end()) it->second = value;
        else base.emplace_back(name, value);
    }
    return base;
}

// A call as the page writes it, its arguments already JSON text.
inline std::string call_message(int id, const std::string& cmd, const std::string& args_json = "{}") {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":" + nlohmann::json(cmd).dump() + ",\"args\":" + args_json + "}";
}

// Started in its own group; the whole group is killed and the child reaped
// when this goes.
class ChildWithOutput {
public:
    // With `read_stderr` its standard error is read too (error_line), else it
    // shows beside the test's own.
    ChildWithOutput(const std::string& program, const std::vector<std::string>& args, const EnvList& env = {},
                    bool read_stderr = false) {
        int out[2], err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (read_stderr && ::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("pipe");
        }
        ChildSpec spec;
        spec.program = program;
        spec.args = args;
        spec.env = env;
        spec.search_path = true;
        spec.stdout_fd = out[1];
        spec.stderr_fd = read_stderr ? err[1] : STDERR_FILENO;
        int error = 0;
        pid_ = spawn_child(spec, error);
        ::close(out[1]);
        if (read_stderr) ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (pid_ < 0) {
            close_pipes();
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
        }
    }
    ~ChildWithOutput() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            forget_child(pid_);
            ::waitpid(pid_, nullptr, 0);
        }
        close_pipes();
    }
    ChildWithOutput(const ChildWithOutput&) = delete;
    ChildWithOutput& operator=(const ChildWithOutput&) = delete;

    // The next line of its standard output, without the LF; throws when none
    // comes within `limit`.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(20)) { return read_line(out_, limit); }
    // The same of its standard error, when that is read.
    std::string error_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return read_line(err_, limit);
    }

    pid_t pid() const { return pid_; }

    // Its wait status once it ended by itself within `limit` (then it is
    // reaped and forgotten), else -1 and it stays for the destructor.
    int wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        for (auto until = std::chrono::steady_clock::now() + limit;;) {
            siginfo_t info{};
            // Looked at without reaping: its group leaves the registry first.
            if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
                forget_child(pid_);
                int status = 0;
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Asks it to end (SIGTERM) as a user's stop would: its wait status, or -1
    // when it did not end within `limit` (the destructor kills it).
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return wait_for_exit(limit);
    }

private:
    static std::string read_line(int fd, std::chrono::milliseconds limit) {
        if (fd < 0) throw std::runtime_error("this output of the child is not read");
        std::string text;
        for (auto until = std::chrono::steady_clock::now() + limit;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                throw std::runtime_error("no line within the time (so far: \"" + text + "\")");
            char c;
            if (::read(fd, &c, 1) != 1) throw std::runtime_error("output ended (so far: \"" + text + "\")");
            if (c == '\n') return text;
            text += c;
        }
    }
    void close_pipes() {
        for (int fd : {out_, err_})
            if (fd >= 0) ::close(fd);
        out_ = err_ = -1;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// What the page's first request, the printed address, was answered.
struct PageAnswer {
    std::string host; // "127.0.0.1:PORT", as the Host and Origin name it
    uint16_t port = 0;
    unsigned status = 0;
    std::string cookie; // "name=value" of the session cookie the token was traded for; empty when none
};

// GETs url (the VANTREL_URL value, http://127.0.0.1:PORT/?token=TOKEN) as the
// page does. Throws on a malformed address or when no answer comes within
// kReplyLimit.
inline PageAnswer open_printed_address(const std::string& url) {
    namespace http = boost::beast::http;
    std::optional<shell::UrlParts> parts = shell::parse_url(url);
    if (!parts || !parts->port) throw std::runtime_error("not an address with a port: \"" + url + "\"");
    PageAnswer a;
    a.port = *parts->port;
    a.host = parts->host + ":" + std::to_string(a.port);
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address(parts->host), a.port});
    http::request<http::empty_body> req{http::verb::get, parts->path + (parts->query.empty() ? "" : "?" + parts->query),
                                        11};
    req.set(http::field::host, a.host);
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    boost::system::error_code error = bounded_read(ioc, s, [&](auto done) { http::async_read(s, buf, res, done); });
    if (error) throw boost::system::system_error(error, "GET " + url);
    a.status = res.result_int();
    a.cookie = std::string(res[http::field::set_cookie]);
    a.cookie = a.cookie.substr(0, a.cookie.find(';'));
    return a;
}

// A WebSocket to /ipc on loopback whose reads are bounded by kReplyLimit. A
// whole project snapshot comes back in one message, however large.
class PageSocket {
public:
    // origin, cookie: sent when not empty.
    void open(uint16_t port, const std::string& origin = "", const std::string& cookie = "") {
        namespace websocket = boost::beast::websocket;
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        ws_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        ws_.auto_fragment(false);
        ws_.read_message_max(0);
        ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& r) {
            if (!origin.empty()) r.set(boost::beast::http::field::origin, origin);
            if (!cookie.empty()) r.set(boost::beast::http::field::cookie, cookie);
        }));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        wait("the socket's handshake", [&](auto done) {
            ws_.async_handshake(host, "/ipc", [done](boost::system::error_code ec) { done(ec, 0); });
        });
    }

    void write(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    // The next message as it came; throws when none comes within kReplyLimit.
    std::string read(const std::string& what = "a message") {
        in_.clear();
        wait(what, [&](auto done) { ws_.async_read(in_, done); });
        return boost::beast::buffers_to_string(in_.data());
    }
    // One text sent, the next message read.
    std::string round_trip(const std::string& text) {
        write(text);
        return read();
    }

    void close() {
        boost::system::error_code ec;
        ws_.next_layer().close(ec);
    }

private:
    // A command of the real app (an import, a render) can take longer than a
    // bare reply when the machine is loaded.
    static constexpr std::chrono::seconds kCallLimit{60};

    template <class Start>
    void wait(const std::string& what, Start start) {
        boost::system::error_code error = bounded_read(ioc_, ws_.next_layer(), start, kCallLimit);
        if (error == boost::asio::error::timed_out)
            throw std::runtime_error("no answer within " + std::to_string(kCallLimit.count()) + " s: " + what);
        if (error) throw boost::system::system_error(error, what);
    }

    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    boost::beast::flat_buffer in_;
};

// One page of a served app: trades the token for the cookie, then talks to it.
class PageConnection {
public:
    // url: the VANTREL_URL value, http://127.0.0.1:PORT/?token=TOKEN
    explicit PageConnection(const std::string& url) : PageConnection(open_printed_address(url)) {}
    // The page whose first request was answered so.
    explicit PageConnection(const PageAnswer& first) : host_(first.host), cookie_(first.cookie), port_(first.port) {
        socket_.open(port_, "http://" + host_, cookie_);
    }

    // Throws when the reply does not come within kReplyLimit.
    boost::beast::http::response<boost::beast::http::string_body> get(const std::string& target) {
        namespace http = boost::beast::http;
        boost::asio::ip::tcp::socket s(ioc_);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host_);
        if (!cookie_.empty()) req.set(http::field::cookie, cookie_);
        http::write(s, req);
        boost::beast::flat_buffer buf;
        http::response<http::string_body> res;
        boost::system::error_code error =
            bounded_read(ioc_, s, [&](auto done) { http::async_read(s, buf, res, done); });
        if (error == boost::asio::error::timed_out)
            throw std::runtime_error("no answer within " + std::to_string(kReplyLimit.count()) + " s: GET " + target);
        if (error) throw boost::system::system_error(error, "GET " + target);
        return res;
    }

    // Sends the call; answers its id.
    int send(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        int id = next_++;
        socket_.write(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
        return id;
    }

    // The reply to call `id`, reading (and keeping) what comes before it;
    // throws when nothing arrives for kReplyLimit.
    nlohmann::json reply(int id) {
        for (;;) {
            for (auto it = inbox_.begin(); it != inbox_.end(); ++it)
                if ((*it)["id"] == id) {
                    nlohmann::json r = *it;
                    inbox_.erase(it);
                    return r;
                }
            inbox_.push_back(nlohmann::json::parse(socket_.read("a reply to call " + std::to_string(id))));
        }
    }

    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        return reply(send(cmd, std::move(args)));
    }

    // A message written as it stands and the next message as it came, neither
    // parsed: what a bench times.
    std::string round_trip(const std::string& text) { return socket_.round_trip(text); }

    // Whether a reply to `id` has come in among what was read so far.
    bool has_reply(int id) const {
        for (const auto& m : inbox_)
            if (m["id"] == id) return true;
        return false;
    }

private:
    boost::asio::io_context ioc_;
    std::string host_, cookie_;
    uint16_t port_ = 0;
    PageSocket socket_;
    int next_ = 1;
    std::deque<nlohmann::json> inbox_;
};

// The built app served from a home folder of its own (its data, config, cache
// and temporary files there, no display), with its page connected. start()
// may be called again after the app ended: the same data folder, a new start.
struct ServedHome {
    TempDir home;
    std::unique_ptr<ChildWithOutput> app;
    std::unique_ptr<PageConnection> page;
    EnvList env; // what the last start was given

    std::filesystem::path local() const { return home / "local"; }

    // extra_env: set over the home folder's own (DISPLAY among them).
    void start(const EnvList& extra_env = {}) {
        page.reset();
        app.reset();
        env = with_env({{"LOCALAPPDATA", local().string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"XDG_CACHE_HOME", (home / "cache").string()},
                        {"TMPDIR", home.path().string()},
                        {"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""}},
                       extra_env);
        app = std::make_unique<ChildWithOutput>(vantrel_executable().string(),
                                                std::vector<std::string>{"--serve", "--port", "0"}, env);
        std::string url = app->line();
        if (!url.starts_with("VANTREL_URL=")) throw std::runtime_error("unexpected first line: " + url);
        page = std::make_unique<PageConnection>(url.substr(url.find('=') + 1));
        // The address is printed before the start-up's cleanup; a page call waits for it.
        page->call("list_render_jobs", {{"projectId", "none"}});
    }
};

} // namespace vantrel::test
