#include "utils/memory_return.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel {

namespace {

// Quiet this long after the last note: the reply of the call that made it is
// written by then, and a burst of large calls is trimmed once, after it (but
// no later than kLongest after its first note).
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr auto kLongest = std::chrono::seconds(2);

struct Trimmer {
    std::mutex m;
    std::condition_variable wake;
    std::chrono::steady_clock::time_point due{}, latest{};
    bool pending = false;

    [[noreturn]] void run() {
        std::unique_lock lock(m);
        for (;;) {
            wake.wait(lock, [&] { return pending; });
            while (std::chrono::steady_clock::now() < due) wake.wait_until(lock, due);
            pending = false;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }
};

Trimmer& trimmer() {
    // Never destroyed: its thread waits on it until the process ends.
    static Trimmer* t = [] {
        auto* made = new Trimmer;
        std::thread([made] { made->run(); }).detach();
        return made;
    }();
    return *t;
}

} // namespace

void return_memory_soon() {
    Trimmer& t = trimmer();
    {
        std::lock_guard lock(t.m);
        const auto now = std::chrono::steady_clock::now();
        if (!t.pending) t.latest = now + kLongest;
        t.due = std::min(now + kQuiet, t.latest);
        t.pending = true;
    }
    t.wake.notify_one();
}

} // namespace vantrel
