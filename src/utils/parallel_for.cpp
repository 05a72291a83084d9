/*
 * Workers share one atomic counter, so faster ones take more indexes, and the caller drains it too
 * before joining.
 */
#include "utils/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel {

void parallel_for(size_t count, size_t threads, const std::function<void(size_t)>& each) {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    auto drain = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                each(i);
            } catch (...) {
                // Later fetches now get count or more and end their loops; calls already running
                // still finish.
                next.store(count);
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        // Starts at 1 because the caller is a worker: 8 threads for 3 items start 2 helpers.
        for (size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(drain);
    } catch (const std::system_error&) {
        // Fewer helpers: the items still all run.
    }
    drain();
    // The helpers use this frame's locals by reference, so they must end before the rethrow.
    for (std::thread& h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace vantrel
