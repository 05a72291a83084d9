#pragma once
// Many callers started together, as threads of this process or as processes
// of their own, each answering the display text of its failure ("" for none).
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/errors.h"
#include "support/temp_dir.h"

namespace vantrel::test {

// The failures of every caller that failed, in caller order.
inline std::vector<std::string> failures_of(const std::vector<std::string>& results) {
    std::vector<std::string> out;
    for (const auto& r : results)
        if (r != "<no error>") out.push_back(r);
    return out;
}

inline std::vector<std::string> in_threads_at_once(int n, const std::function<void(int)>& call) {
    std::vector<std::string> results(static_cast<size_t>(n));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            results[size_t(i)] = error_of([&] { call(i); });
        });
    go = true;
    for (auto& t : threads) t.join();
    return results;
}

// Forked children held at one gate until all exist; each writes its result to
// a file, so a child that dies says so too.
inline std::vector<std::string> in_processes_at_once(int n, const std::function<void(int)>& call) {
    TempDir out;
    int gate[2];
    if (::pipe(gate) != 0) return {"no pipe"};
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // returns when the parent closes its end
            std::string r = error_of([&] { call(i); });
            std::ofstream(out / std::to_string(i)) << r;
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children)
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::vector<std::string> results;
    for (int i = 0; i < n; ++i) {
        std::ifstream in(out / std::to_string(i));
        std::string r((std::istreambuf_iterator<char>(in)), {});
        results.push_back(in ? r : "child " + std::to_string(i) + " gave no result");
    }
    return results;
}

} // namespace vantrel::test
