/*
 * Checks how the first line of a program's output becomes its version, and how the text of
 * ffmpeg's encoder listing becomes a list of names. The pure text functions are checked with
 * tables. The ones that start a program are then run against fakes that record their arguments,
 * and finally against the installed ffmpeg. The listing functions look the program up themselves,
 * so those tests set up an isolated lookup before the call.
 */
#include <gtest/gtest.h>

#include "sidecar/encoders.h"
#include "sidecar/side_program_support.h"

using namespace vantrel;
using namespace vantrel::sidecar;
using Names = std::vector<std::string>;

TEST(VersionLine, Table) {
    struct Case {
        std::string out;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ffmpeg version 7.1\r\nbuilt with gcc\n", "ffmpeg version 7.1"},
        {"ffmpeg version 7.1\n", "ffmpeg version 7.1"},
        {"  spaced  \nx", "  spaced  "},
        {"only line with CR\r", "only line with CR\r"},
        {"no line end", "no line end"},
        {"\nsecond", ""},
        {"", std::nullopt},
        {"bad \xff byte\n", std::nullopt},
    };
    // The line ends at the first \n, and a \r goes only when that \n follows it, so a lone
    // trailing \r stays. An empty first line is still a version (""), while empty output gives
    // none.
    for (const auto& c : cases) EXPECT_EQ(version_line(c.out), c.expected) << c.out;
}

TEST(SideProgramVersion, RunsTheProgramWithMinusVersion) {
    test::TempDir d;
    struct Case {
        const char* name;
        std::string out;
        int exit_code;
        bool runs;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"normal", "ffmpeg version 7.1\r\nsecond\n", 0, true, "ffmpeg version 7.1"},
        {"empty output", "", 0, true, std::nullopt},
        {"not UTF-8", "ver \xfe\n", 0, true, std::nullopt},
        {"exit code 1", "ffmpeg version 7.1\n", 1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeProgram f(d / c.name, "ffmpeg");
        f.answer("-version", c.out, "", c.exit_code);
        EXPECT_EQ(side_program_runs(f.path()), c.runs) << c.name;
        EXPECT_EQ(side_program_version(f.path()), c.version) << c.name;
        // Two recorded runs: each of the two calls starts the program once, and neither reuses the
        // other's answer.
        EXPECT_EQ(f.runs(), (std::vector<Names>{{"-version"}, {"-version"}})) << c.name;
    }
    EXPECT_FALSE(side_program_runs(d / "missing"));
    EXPECT_EQ(side_program_version(d / "missing"), std::nullopt);
}

TEST(FilterAvailableEncoders, SubstringsInCandidateOrder) {
    struct Case {
        const char* listing;
        Names expected;
    };
    // The search is for case-sensitive substrings, so libx264rgb counts as libx264 but H264_NVENC
    // counts as nothing. Repeats in the listing give one name, and the candidates set the order,
    // not the listing.
    const Case cases[] = {
        {" V..... libx264rgb   libx264 RGB\n", {"libx264"}},
        {" V..... H264_NVENC\n", {}},
        {" V..... libx264\n V..... h264_amf\n", {"h264_amf", "libx264"}},
        {"h264_qsv h264_qsv h264_qsv", {"h264_qsv"}},
        {"h264_nvenc_x h264_qsvlibx264", {"h264_nvenc", "h264_qsv", "libx264"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_h264_encoders(c.listing), c.expected) << c.listing;
    // An empty candidate is a substring of every text, so it is kept; "x" does not occur in "abc".
    EXPECT_EQ(filter_available_encoders({"", "x"}, "abc"), (Names{""}));
}

TEST(FilterHardwareEncoders, ExactNamesInInputOrder) {
    EXPECT_EQ(filter_hardware_encoders({"libx264", "h264_amf", "h264_nvenc"}), (Names{"h264_amf", "h264_nvenc"}));
    // Here the whole name has to match, and duplicates in the input survive.
    EXPECT_EQ(filter_hardware_encoders({"h264_nvenc_ext", "H264_QSV", "h264_qsv", "h264_qsv"}),
              (Names{"h264_qsv", "h264_qsv"}));
    EXPECT_EQ(filter_hardware_encoders({}), Names{});
}

TEST(ListH264Encoders, SearchesTheListingEvenWhenFfmpegFails) {
    test::TempDir d;
    test::FakeProgram f(d / "base", "ffmpeg");
    f.answer("-encoders", "Encoders:\n V....D libx264rgb\n V..... h264_qsv\n", "late failure", 1);
    test::IsolatedLookup env("");
    // Exit code 1 and the text on stderr don't matter: what reached stdout is still searched.
    EXPECT_EQ(list_h264_encoders(d / "base"), (Names{"h264_qsv", "libx264"}));
    EXPECT_EQ(f.runs(), (std::vector<Names>{{"-hide_banner", "-encoders"}}));
}

TEST(ListH264Encoders, NoFfmpegMeansNoEncoders) {
    test::TempDir d;
    test::IsolatedLookup env((d / "empty").string());
    EXPECT_EQ(list_h264_encoders(d.path()), Names{});
}

TEST(ListH264Encoders, DebianFfmpegListsNvencQsvAndLibx264) {
    test::TempDir d;
    test::IsolatedLookup env(test::system_program("ffmpeg").parent_path().string());
    EXPECT_EQ(list_h264_encoders(d.path()), (Names{"h264_nvenc", "h264_qsv", "libx264"}));
}
