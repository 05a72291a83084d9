/*
 * Calls the system commands through the command table and checks their mode and the replies they
 * give when neither ffmpeg nor ffprobe can be found. The lookup is isolated before the first call,
 * because each command's answer depends on which programs it finds. The environment and diagnostic
 * commands still succeed without them, while the self-test replies with an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/system/commands.h"
#include "sidecar/side_program_support.h"
#include "support/command_harness.h"
#include "utils/utf8.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {
struct Harness : test::CommandHarness {
    Harness() : CommandHarness(register_system_commands, /*migrate=*/false) {}
};
} // namespace

TEST(MediaCommands, RowsAreAsynchronous) {
    Harness h;
    for (const char* name : {"get_environment_report", "run_encoder_self_test", "export_diagnostic_report"}) {
        const CommandSpec* spec = h.table.find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->mode, CommandMode::Async) << name;
    }
}

TEST(MediaCommands, RepliesWithoutSidePrograms) {
    Harness h;
    test::IsolatedLookup env((h.d / "empty").string());

    CommandReply report = h.call("get_environment_report");
    ASSERT_TRUE(report.ok) << report.text;
    // An ordered_json keeps the keys in the order of the text, whereas plain json sorts them by
    // name and would hide a change in field order.
    auto keys = nlohmann::ordered_json::parse(report.text);
    std::vector<std::string> names;
    for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names,
              (std::vector<std::string>{"ffmpeg_path", "ffprobe_path", "ffmpeg_ok", "ffprobe_ok", "ffmpeg_version",
                                        "ffprobe_version", "encoders", "hardware_encoders", "temp_dir", "temp_writable",
                                        "free_space_bytes", "database_path", "data_dir", "projects_dir", "cache_dir",
                                        "logs_dir", "backups_dir", "portable", "warnings"}));

    CommandReply self_test = h.call("run_encoder_self_test");
    EXPECT_FALSE(self_test.ok);
    EXPECT_EQ(self_test.text, "未找到内置 FFmpeg sidecar");

    CommandReply diag = h.call("export_diagnostic_report");
    ASSERT_TRUE(diag.ok) << diag.text;
    // The reply is a JSON string, so it has to be parsed to drop the quotes and escapes before it
    // can serve as a path.
    fs::path file = nlohmann::json::parse(diag.text).get<std::string>();
    EXPECT_EQ(file.parent_path(), h.state->paths.logs_dir);
    EXPECT_TRUE(fs::is_regular_file(file));
}
