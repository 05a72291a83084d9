// Every source file includes only its own layer or lower ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lowest first; folders of one tier may include each other.
const std::map<std::string, int> kTier = {
    {"records", 0}, {"utils", 0}, {"app", 1},      {"database", 2}, {"ffmpeg", 2},
    {"shell", 2},   {"services", 3}, {"commands", 4}, {"main.cpp", 5},
};

// The error type is the lowest layer's even though it sits in app/.
std::optional<int> tier_of_include(const std::string& include) {
    if (include == "app/app_error.h") return 0;
    auto it = kTier.find(include.substr(0, include.find('/')));
    if (it == kTier.end()) return std::nullopt;
    return it->second;
}

// Lower layers that reach the dispatcher only for an event sink or a cancel
// flag: they take the small interfaces of utils/ instead.
const std::multimap<std::string, std::string> kDenied = {
    {"services", "app/dispatch.h"}, {"database", "app/dispatch.h"},
    {"ffmpeg", "app/dispatch.h"},   {"ffmpeg", "app/app_state.h"},
};

bool denied(const std::string& folder, const std::string& include) {
    auto [a, b] = kDenied.equal_range(folder);
    return std::any_of(a, b, [&](const auto& row) { return row.second == include; });
}

// "file: includes x" for each include of a higher tier or a denied header,
// or of a folder (or from a folder) that has no tier yet.
std::vector<std::string> layer_violations(const fs::path& src) {
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::string rel = fs::relative(entry.path(), src).generic_string();
        auto own = kTier.find(rel.substr(0, rel.find('/')));
        if (own == kTier.end()) {
            out.push_back(rel + ": in no layer");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include_line)) continue;
            std::optional<int> tier = tier_of_include(m[1]);
            if (!tier)
                out.push_back(rel + ": includes " + m[1].str() + " (in no layer)");
            else if (*tier > own->second || denied(own->first, m[1]))
                out.push_back(rel + ": includes " + m[1].str());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(Layers, NoSourceFileIncludesAHigherLayer) {
    std::vector<std::string> v = layer_violations(fs::path(VANTREL_SOURCE_DIR) / "src");
    EXPECT_TRUE(v.empty()) << ::testing::PrintToString(v);
}

TEST(Layers, TheCheckSeesUpwardIncludes) {
    vantrel::test::TempDir dir;
    struct Case {
        const char* file;
        const char* text;
        bool bad;
    };
    const Case cases[] = {
        {"utils/a.cpp", "#include \"app/app_error.h\"\n", false},
        {"utils/b.cpp", "#include \"records/json_core.h\"\n#include <app/x.h>\n", false},
        {"services/c.h", "#include \"app/app_state.h\"\n#include \"ffmpeg/process.h\"\n", false},
        {"main.cpp", "#include \"commands/command_table.h\"\n", false},
        {"app/d.cpp", "#include \"commands/x.h\"\n", true},
        {"ffmpeg/e.h", "  #  include \"services/x.h\"\n", true},
        {"utils/f.h", "#include \"app/app_state.h\"\n", true},
        {"shell/g.cpp", "#include \"nowhere/x.h\"\n", true},
        {"extra/h.cpp", "", true},
        {"services/i.h", "#include \"app/dispatch.h\"\n", true},
        {"ffmpeg/j.h", "#include \"app/app_state.h\"\n", true},
        {"shell/k.h", "#include \"app/dispatch.h\"\n", false},
    };
    for (const Case& c : cases) {
        fs::create_directories((dir / c.file).parent_path());
        std::ofstream(dir / c.file) << c.text;
    }
    std::vector<std::string> v = layer_violations(dir.path());
    for (const Case& c : cases) {
        bool seen = std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(c.file, 0) == 0; });
        EXPECT_EQ(seen, c.bad) << c.file;
    }
}
