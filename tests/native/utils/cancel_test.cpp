/*
 * Tests that a cancel flag's descriptor follows its raised state and that raising it from another
 * thread ends a wait early. Both tests work on flags from make_cancel_flag.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

#include "utils/cancel.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {
// The zero timeout makes this a look at the present state, without waiting.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}
} // namespace

TEST(CancelFlag, ItsDescriptorIsReadableExactlyWhileRaised) {
    CancelFlag early = make_cancel_flag();
    early->store(true); // raised before anyone asked for the descriptor
    ASSERT_GE(early->wake_fd(), 0);
    EXPECT_TRUE(readable(early->wake_fd()));

    CancelFlag f = make_cancel_flag();
    const int fd = f->wake_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(f->wake_fd(), fd) << "one descriptor per flag";
    EXPECT_FALSE(readable(fd));
    f->store(true);
    EXPECT_TRUE(readable(fd));
    f->store(true);
    // One lowering must undo both raises, so wake-ups may not pile up in the descriptor.
    f->store(false);
    EXPECT_FALSE(readable(fd)) << "lowered after two raises";
    EXPECT_FALSE(f->load());
}

TEST(CancelFlag, AWaiterIsWokenByTheRaiseNotByItsLimit) {
    CancelFlag f = make_cancel_flag();
    EXPECT_FALSE(f->wait_for(10ms));
    std::thread raiser([&] {
        std::this_thread::sleep_for(50ms); // a raise that comes while it waits
        f->store(true);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f->wait_for(30s));
    // The raise comes after about 50 ms; 10 s leaves room for a loaded machine yet stays well
    // below the 30 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    raiser.join();
    EXPECT_TRUE(f->wait_for(0ms));
}
