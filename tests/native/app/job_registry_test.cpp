#include <gtest/gtest.h>

#include "app/job_registry.h"

using namespace vantrel;

TEST(JobRegistry, ANewerJobUnderTheSameIdOutlivesTheOlderOne) {
    JobRegistry jobs;
    CancelFlag older = make_cancel_flag(), newer = make_cancel_flag();
    EXPECT_FALSE(jobs.signal("job"));
    jobs.enter("job", older);
    jobs.enter("job", newer);
    // The older job is told to stop by the newer one.
    EXPECT_TRUE(older->load());
    EXPECT_FALSE(newer->load());
    // Its way out takes only its own entry.
    jobs.leave("job", older);
    EXPECT_TRUE(jobs.contains("job"));
    EXPECT_FALSE(newer->load());
    EXPECT_TRUE(jobs.signal("job"));
    EXPECT_TRUE(newer->load());
    jobs.leave("job", newer);
    EXPECT_FALSE(jobs.contains("job"));
    EXPECT_FALSE(jobs.signal("job"));
}
