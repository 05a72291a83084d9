// The executable itself: the side programs it runs end with it, however it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sidecar/side_program_support.h"
#include "support/eventually.h"
#include "support/served_app.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// `vantrel --serve --port 0` in a folder of its own, with both side programs
// replaced by a fake whose every run sleeps 60 s in a child of its own.
class Served {
public:
    Served() {
        fake_.answer("default", "", "", 0, "60");
        served_.start({{"VANTREL_FFMPEG", fake_.path().string()}, {"VANTREL_FFPROBE", fake_.path().string()}});
    }
    ~Served() {
        served_.page.reset();
        served_.app.reset();
        // Whatever survived, so a failing run leaves no sleepers behind.
        for (pid_t p : fake_.pids()) ::kill(-p, SIGKILL);
    }

    // Sends a command over the page's socket without waiting for its answer.
    void send_command(const std::string& cmd) { served_.page->send(cmd); }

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

    void signal(int sig) { ::kill(served_.app->pid(), sig); }

    // Reaps the executable when it ends within `bound`.
    bool reap(std::chrono::milliseconds bound) { return served_.app->wait_for_exit(bound) != -1; }

private:
    test::ServedHome served_;
    test::FakeProgram fake_{served_.home / "bin", "ffmpeg"};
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
