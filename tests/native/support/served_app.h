#pragma once
// A child process whose standard output the test reads line by line, and a
// page connection to `vantrel --serve`: the session cookie, page-file GETs
// and calls over /ipc.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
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

#include "support/bounded_read.h"
#include "support/temp_dir.h"
#include "utils/spawn.h"

namespace vantrel::test {

// Started in its own group; the whole group is killed and the child reaped
// when this goes.
class ChildWithOutput {
public:
    ChildWithOutput(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ChildSpec spec;
        spec.program = program;
        spec.args = args;
        spec.env = env;
        spec.search_path = true;
        spec.stdout_fd = out[1];
        spec.stderr_fd = STDERR_FILENO; // its complaints show beside the test's own
        int error = 0;
        pid_ = spawn_child(spec, error);
        ::close(out[1]);
        out_ = out[0];
        if (pid_ < 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    ~ChildWithOutput() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            forget_child(pid_);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    ChildWithOutput(const ChildWithOutput&) = delete;
    ChildWithOutput& operator=(const ChildWithOutput&) = delete;

    // The next line of its standard output, without the LF; throws when none
    // comes within `limit`.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string text;
        for (auto until = std::chrono::steady_clock::now() + limit;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                throw std::runtime_error("no line within the time (so far: \"" + text + "\")");
            char c;
            if (::read(out_, &c, 1) != 1) throw std::runtime_error("output ended (so far: \"" + text + "\")");
            if (c == '\n') return text;
            text += c;
        }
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

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// One page of a served app: trades the token for the cookie, then talks to it.
class PageConnection {
public:
    // url: the VANTREL_URL value, http://127.0.0.1:PORT/?token=TOKEN
    explicit PageConnection(const std::string& url) {
        const std::string after = url.substr(url.find("127.0.0.1:"));
        host_ = after.substr(0, after.find('/'));
        port_ = uint16_t(std::stoi(host_.substr(host_.find(':') + 1)));
        auto res = get(after.substr(after.find('/')));
        std::string set = std::string(res[boost::beast::http::field::set_cookie]);
        cookie_ = set.substr(0, set.find(';'));
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        ws_.set_option(
            boost::beast::websocket::stream_base::decorator([this](boost::beast::websocket::request_type& r) {
                r.set(boost::beast::http::field::origin, "http://" + host_);
                r.set(boost::beast::http::field::cookie, cookie_);
            }));
        wait(ws_.next_layer(), "the socket's handshake", [&](auto done) {
            ws_.async_handshake(host_, "/ipc", [done](boost::system::error_code ec) { done(ec, 0); });
        });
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
        wait(s, "GET " + target, [&](auto done) { http::async_read(s, buf, res, done); });
        return res;
    }

    // Sends the call; answers its id.
    int send(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        int id = next_++;
        ws_.write(boost::asio::buffer(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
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
            boost::beast::flat_buffer buf;
            wait(ws_.next_layer(), "a reply to call " + std::to_string(id),
                 [&](auto done) { ws_.async_read(buf, done); });
            inbox_.push_back(nlohmann::json::parse(boost::beast::buffers_to_string(buf.data())));
        }
    }

    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        return reply(send(cmd, std::move(args)));
    }

    // Whether a reply to `id` has come in among what was read so far.
    bool has_reply(int id) const {
        for (const auto& m : inbox_)
            if (m["id"] == id) return true;
        return false;
    }

private:
    // One asynchronous read, bounded.
    template <class Start>
    void wait(boost::asio::ip::tcp::socket& socket, const std::string& what, Start start) {
        boost::system::error_code error = bounded_read(ioc_, socket, start);
        if (error == boost::asio::error::timed_out)
            throw std::runtime_error("no answer within " + std::to_string(kReplyLimit.count()) + " s: " + what);
        if (error) throw boost::system::system_error(error, what);
    }

    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    std::string host_, cookie_;
    uint16_t port_ = 0;
    int next_ = 1;
    std::deque<nlohmann::json> inbox_;
};

// The built app served from a home folder of its own (its data, config and
// temporary files there, no display), with its page connected. start() may
// be called again after the app ended: the same data folder, a new start.
struct ServedHome {
    TempDir home;
    std::unique_ptr<ChildWithOutput> app;
    std::unique_ptr<PageConnection> page;

    void start(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        std::vector<std::pair<std::string, std::string>> env{{"LOCALAPPDATA", (home / "local").string()},
                                                             {"XDG_CONFIG_HOME", (home / "config").string()},
                                                             {"TMPDIR", home.path().string()},
                                                             {"DISPLAY", ""}};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        app = std::make_unique<ChildWithOutput>(std::filesystem::path(VANTREL_BINARY_DIR).append("vantrel").string(),
                                                std::vector<std::string>{"--serve", "--port", "0"}, env);
        std::string url = app->line();
        page = std::make_unique<PageConnection>(url.substr(url.find('=') + 1));
        // The address is printed before the start-up's cleanup; a page call waits for it.
        page->call("list_render_jobs", {{"projectId", "none"}});
    }
};

} // namespace vantrel::test
