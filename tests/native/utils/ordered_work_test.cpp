#include "utils/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

struct Numbers {
    std::vector<int> values;
    void clear() { values.clear(); }
};
using Work = OrderedTextWork<Numbers>;

// Batch i holds i; its writing takes longer for some batches, so that later
// ones often finish first. Texts of their own come between batches.
void fill(Numbers& b, int i) {
    EXPECT_TRUE(b.values.empty()) << "batch " << i << " was handed out holding an earlier batch's rows";
    b.values.push_back(i);
}
void slow_for_some(int i) {
    volatile unsigned spin = 0;
    for (int k = 0; k < (i % 5) * 20000; ++k) spin = spin + 1;
}

TEST(OrderedTextWork, TextsComeBackInHandOverOrder) {
    for (size_t helpers : {0, 1, 3}) {
        SCOPED_TRACE(helpers);
        const std::thread::id filler = std::this_thread::get_id();
        std::atomic<int> off_thread{0};
        const Work::Write write = [&](const Numbers& b, std::string& out) {
            slow_for_some(b.values[0]);
            if (std::this_thread::get_id() != filler) ++off_thread;
            out += std::to_string(b.values[0]);
        };
        Work work(helpers, 4);
        std::string expected;
        constexpr int kBatches = 200;
        for (int i = 0; i < kBatches; ++i) {
            if (i % 10 == 0) {
                work.add_text("|");
                expected += "|";
            }
            fill(work.next(), i);
            work.hand_over(write, i % 10 ? "," : "");
            expected += (i % 10 ? "," : "") + std::to_string(i);
        }
        work.add_text("end");
        EXPECT_EQ(work.finish(), expected + "end");
        // The first slot (a text of its own) is joined in place; with helpers,
        // every batch after it is written on them.
        EXPECT_EQ(off_thread, helpers ? kBatches : 0);
    }
}

// Whichever fails, the failure thrown is the first in hand-over order, the
// filling thread's own failure counting where it stopped.
TEST(OrderedTextWork, TheFirstFailureInHandOverOrderIsThrown) {
    struct Case {
        std::set<int> failing; // batches whose writing throws
        int filler_fails_at;   // the filling thread throws before handing this one over; -1 never
        const char* thrown;
    } cases[] = {
        {{7, 3}, -1, "batch 3"}, {{9}, 5, "filler"},         {{2}, 5, "batch 2"}, {{}, 0, "filler"},
        {{0}, -1, "batch 0"},    {{40, 60}, -1, "batch 40"}, {{}, 30, "filler"},  {{29}, 30, "batch 29"},
    };
    for (size_t helpers : {0, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers, " + c.thrown);
            const Work::Write write = [&](const Numbers& b, std::string& out) {
                slow_for_some(b.values[0]);
                if (c.failing.count(b.values[0])) throw std::runtime_error("batch " + std::to_string(b.values[0]));
                out += 'x';
            };
            std::string thrown = "nothing";
            try {
                Work work(helpers, 2);
                try {
                    for (int i = 0; i < 100; ++i) {
                        if (i == c.filler_fails_at) throw std::runtime_error("filler");
                        fill(work.next(), i);
                        work.hand_over(write);
                    }
                    work.finish();
                } catch (...) {
                    work.fail(std::current_exception());
                }
            } catch (const std::runtime_error& e) {
                thrown = e.what();
            }
            EXPECT_EQ(thrown, c.thrown);
        }
    }
}

} // namespace
} // namespace vantrel
