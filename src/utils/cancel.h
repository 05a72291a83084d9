#pragma once
// A cancel flag shared between a running job and whoever may cancel it. Raising
// it wakes whoever waits on it at once: a runner polling its wake descriptor,
// or a thread in wait_for.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantrel {

class CancelState {
public:
    CancelState() = default;
    CancelState(const CancelState&) = delete;
    CancelState& operator=(const CancelState&) = delete;
    ~CancelState();

    bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return value_.load(order); }
    void store(bool raised, std::memory_order order = std::memory_order_seq_cst) noexcept;

    // A descriptor that polls readable while the flag is raised, made on first
    // use; -1 when none could be made (then callers fall back to looking).
    int wake_fd() noexcept;
    // Waits until the flag is raised or the time is up; answers whether raised.
    bool wait_for(std::chrono::milliseconds limit);

private:
    std::atomic<bool> value_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
};

using CancelFlag = std::shared_ptr<CancelState>;
inline CancelFlag make_cancel_flag() { return std::make_shared<CancelState>(); }

} // namespace vantrel
