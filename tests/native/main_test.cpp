// The executable itself: the side programs it runs end with it, however it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "sidecar/side_program_support.h"
#include "support/eventually.h"
#include "utils/spawn.h"

using namespace vantrel;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// VANTREL_EXE runs the test against another build of the executable.
fs::path vantrel_executable() {
    const char* exe = std::getenv("VANTREL_EXE");
    return exe && *exe ? fs::path(exe) : fs::path(VANTREL_BINARY_DIR) / "vantrel";
}

// `vantrel --serve --port 0` in a folder of its own, with both side programs
// replaced by a fake whose every run sleeps 60 s in a child of its own.
class Served {
public:
    Served() : fake_(home_ / "bin", "ffmpeg") {
        fake_.answer("default", "", "", 0, "60");
        const std::vector<std::pair<std::string, std::string>> env = {
            {"LOCALAPPDATA", (home_ / "localappdata").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"TMPDIR", home_.path().string()},
            {"VANTREL_FFMPEG", fake_.path().string()},
            {"VANTREL_FFPROBE", fake_.path().string()},
            {"VANTREL_SERVE_TOKEN", "main-test-token"},
        };
        const std::vector<std::string> args = {"--serve", "--port", "0"};
        const std::string exe = vantrel_executable().string();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ChildSpec spec;
        spec.program = exe;
        spec.args = args;
        spec.env = env;
        spec.stdout_fd = out[1];
        int error = 0;
        pid_ = spawn_child(spec, error);
        ::close(out[1]);
        out_ = out[0];
        if (pid_ < 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(error));
    }
    ~Served() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            (void)reap(std::chrono::seconds(5));
        }
        // Whatever survived, so a failing run leaves no sleepers behind.
        for (pid_t p : fake_.pids()) ::kill(-p, SIGKILL);
        if (out_ >= 0) ::close(out_);
    }

    // The server's port, from its first line.
    uint16_t port() {
        std::string line;
        for (auto until = Clock::now() + std::chrono::seconds(20); line.find('\n') == std::string::npos;) {
            pollfd p{out_, POLLIN, 0};
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) throw std::runtime_error("no VANTREL_URL line");
            char c;
            if (::read(out_, &c, 1) != 1) throw std::runtime_error("vantrel ended before its URL");
            line += c;
        }
        size_t colon = line.find(':', line.find("127.0.0.1"));
        return uint16_t(std::stoi(line.substr(colon + 1)));
    }

    // Sends a command over the page's socket without waiting for its answer.
    void send_command(const std::string& cmd) {
        const uint16_t p = port();
        const std::string host = "127.0.0.1:" + std::to_string(p);
        tcp::socket s(ioc_);
        s.connect({net::ip::make_address("127.0.0.1"), p});
        http::request<http::empty_body> req{http::verb::get, "/?token=main-test-token", 11};
        req.set(http::field::host, host);
        http::write(s, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        std::string cookie(res[http::field::set_cookie]);
        cookie = cookie.substr(0, cookie.find(';'));
        ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), p});
        ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
            r.set(http::field::origin, "http://" + host);
            r.set(http::field::cookie, cookie);
        }));
        ws_.handshake(host, "/ipc");
        ws_.write(net::buffer(nlohmann::json{{"id", 1}, {"cmd", cmd}, {"args", nlohmann::json::object()}}.dump()));
    }

    // Waits for the first run of the fake to be asleep in its child.
    ::testing::AssertionResult fake_running() {
        return test::eventually(
            [&] {
                auto pids = fake_.pids();
                return !pids.empty() && test::live_processes_in_group(pids.front()) >= 2;
            },
            std::chrono::seconds(30));
    }

    // Live processes in the groups of every run of the fake.
    int live_fake_processes() {
        int live = 0;
        for (pid_t p : fake_.pids()) live += test::live_processes_in_group(p);
        return live;
    }
    std::string live_fake_commands() {
        std::string out;
        std::vector<pid_t> groups = fake_.pids();
        for (const test::ProcessEntry& p : test::processes())
            if (p.alive && std::count(groups.begin(), groups.end(), pid_t(p.group)))
                out += p.name + " " + p.state + " ppid " + std::to_string(p.ppid) + " group " +
                       std::to_string(p.group) + "; ";
        return out;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // Reaps the executable when it ends within `bound`.
    ::testing::AssertionResult reap(std::chrono::milliseconds bound) {
        return test::eventually(
            [&] {
                int status = 0;
                forget_child(pid_);
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                return true;
            },
            bound);
    }

private:
    test::TempDir home_;
    test::FakeProgram fake_;
    pid_t pid_ = -1;
    int out_ = -1;
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
};

} // namespace

TEST(Executable, NoSideProgramOutlivesItsEnd) {
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        Served app;
        app.send_command("get_environment_report");
        ASSERT_TRUE(app.fake_running()) << strsignal(sig);
        app.signal(sig);
        // Generous for a loaded machine; a survivor sleeps for a minute.
        EXPECT_TRUE(test::eventually([&] { return app.live_fake_processes() == 0; }, std::chrono::seconds(10)))
            << strsignal(sig) << ": " << app.live_fake_processes() << " processes of the side programs still alive "
            << app.live_fake_commands();
        EXPECT_TRUE(app.reap(std::chrono::seconds(20))) << strsignal(sig);
    }
}
