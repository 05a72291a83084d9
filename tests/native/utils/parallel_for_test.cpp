#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/eventually.h"
#include "utils/parallel_for.h"

using vantrel::parallel_for;

TEST(ParallelFor, EveryIndexOnceWithAtMostTheThreadsAtOnce) {
    struct Case {
        size_t count, threads;
    } cases[] = {{0, 4}, {1, 4}, {3, 8}, {100, 1}, {100, 4}, {5, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> calls(c.count);
        std::atomic<size_t> running{0}, most{0};
        parallel_for(c.count, c.threads, [&](size_t i) {
            const size_t now = ++running;
            for (size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
            ++calls[i];
            --running;
        });
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i], 1) << c.count << "/" << c.threads << " #" << i;
        EXPECT_LE(most, std::max<size_t>(c.threads, 1)) << c.count << "/" << c.threads;
    }
}

TEST(ParallelFor, TheItemsRunSideBySide) {
    // Each of the first four waits until all four are in: one after another they never would be.
    std::atomic<int> in{0};
    std::vector<int> met(4); // one int each: the threads never share a word
    parallel_for(4, 4, [&](size_t i) {
        ++in;
        met[i] = bool(vantrel::test::eventually([&] { return in == 4; }));
    });
    EXPECT_EQ(met, std::vector<int>(4, 1));
}

TEST(ParallelFor, AFailureStopsTheIndexesNotTakenAndIsRethrownOnceAllHaveReturned) {
    std::vector<size_t> called;
    std::mutex mutex;
    auto each = [&](size_t i) {
        {
            std::lock_guard lock(mutex);
            called.push_back(i);
        }
        if (i == 3) throw std::runtime_error("item 3");
    };
    try {
        parallel_for(10, 1, each);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 3");
    }
    EXPECT_EQ(called, (std::vector<size_t>{0, 1, 2, 3}));

    // On helpers too, joined before the failure comes back (a helper left running would end the process).
    EXPECT_THROW(parallel_for(64, 4,
                              [](size_t i) {
                                  if (i == 10) throw std::runtime_error("item 10");
                              }),
                 std::runtime_error);
}
