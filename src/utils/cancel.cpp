/*
 * Keeps the atomic flag, the eventfd and the condition variable in step under one mutex, so that
 * pollers and waiting threads both notice a change.
 */
#include "utils/cancel.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vantrel {

CancelState::~CancelState() {
    if (fd_ >= 0) ::close(fd_);
}

void CancelState::store(bool raised, std::memory_order order) noexcept {
    // Without the lock, a raise could fall between a waiter's check and its sleep, or between
    // wake_fd's creation of the descriptor and its look at the flag.
    std::lock_guard lock(mutex_);
    value_.store(raised, order);
    if (fd_ >= 0) {
        uint64_t n = 0;
        if (raised) {
            n = 1;
            (void)!::write(fd_, &n, sizeof n);
        } else {
            (void)!::read(fd_, &n, sizeof n); // lowered: no longer readable
        }
    }
    changed_.notify_all();
}

int CancelState::wake_fd() noexcept {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A flag raised before the descriptor existed must be written now, or a late poller would
        // not wake.
        if (fd_ >= 0 && value_.load()) {
            uint64_t n = 1;
            (void)!::write(fd_, &n, sizeof n);
        }
    }
    return fd_;
}

bool CancelState::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return value_.load(); });
}

} // namespace vantrel
