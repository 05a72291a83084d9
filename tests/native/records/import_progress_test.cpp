/*
 * Checks the JSON of an import progress event and the emitter that hands it to an EventSink. The
 * emitter is made from a sink and an optional request id, and that id decides whether anything is
 * sent.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "records/import_progress.h"

using namespace vantrel;
using namespace vantrel::records;

namespace {

struct Recorder : EventSink {
    std::vector<std::pair<std::string, std::string>> sent; // event, payload
    void emit(const std::string& event, const std::string& payload) override { sent.emplace_back(event, payload); }
};

} // namespace

TEST(ImportProgress, PayloadAndEmitter) {
    EXPECT_EQ(material_import_progress_json("say \"hi\" 导入", 1, 2, "/a/b\\c.mp4"),
              R"({"request_id":"say \"hi\" 导入","completed":1,"total":2,"current_file":"/a/b\\c.mp4"})");
    // Broken bytes of a walked name go out as U+FFFD.
    EXPECT_EQ(material_import_progress_json("r", 0, 1, "/x\xff.mp4"),
              R"({"request_id":"r","completed":0,"total":1,"current_file":"/x�.mp4"})");

    // Without an id nothing reaches the sink. An empty id still counts as one: the event goes out
    // with "request_id" set to "".
    Recorder app;
    emit_material_import_progress(progress_emitter(&app, std::nullopt), 0, 0, "");
    EXPECT_TRUE(app.sent.empty());
    emit_material_import_progress(progress_emitter(&app, std::string()), 3, 3, "");
    ASSERT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(app.sent[0].first, "material-import-progress");
    EXPECT_EQ(app.sent[0].second, R"({"request_id":"","completed":3,"total":3,"current_file":""})");

    // Nothing here catches, so an exception that got past the emitter would fail the test.
    struct Throwing : EventSink {
        void emit(const std::string&, const std::string&) override { throw std::runtime_error("window gone"); }
    } gone;
    emit_material_import_progress(progress_emitter(&gone, std::string("x")), 0, 1, "a"); // never reaches the caller
}
