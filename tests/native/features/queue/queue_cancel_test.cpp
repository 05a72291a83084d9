// Stop Rendering while a big save holds the event loop: a cancel only raises a flag, so it is
// answered at once, not once the save is done.
#include <gtest/gtest.h>

#include <chrono>

#include "records/json_reader.h"
#include "records/project_snapshot.h"
#include "support/big_snapshot.h"
#include "support/cancel_bound.h"
#include "support/served_app.h"

namespace vantrel {
namespace {

using nlohmann::json;

TEST(QueueCancel, AStopDuringABigSaveIsAnsweredAtOnce) {
    test::ServedHome app;
    app.start();
    json boot = app.page->call("bootstrap_project");
    ASSERT_TRUE(boot.contains("ok")) << boot.dump().substr(0, 300);
    // About 28 MiB: seconds of saving.
    records::ProjectSnapshot big = test::big_snapshot(records::read_project_snapshot_value(boot["ok"]), 4000, 40000);
    const std::string project_id = big.project.id;
    json snapshot = records::parse_json_value(records::write_project_snapshot_compact(big));

    const int saving = app.page->send("save_project", {{"snapshot", std::move(snapshot)}});
    const auto asked = std::chrono::steady_clock::now();
    const int stopping = app.page->send("cancel_render_queue", {{"projectId", project_id}});
    json stopped = app.page->reply(stopping);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(stopped, json({{"id", stopping}, {"ok", false}})); // no run of the project: nothing to stop
    EXPECT_FALSE(app.page->has_reply(saving)) << "answered only once the save was done";
    EXPECT_LT(took, test::kCancelAnswered);
    EXPECT_TRUE(app.page->reply(saving).contains("ok"));
}

} // namespace
} // namespace vantrel
