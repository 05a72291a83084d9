// Every source file includes only its own layer or lower ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lowest first; folders of one tier may include each other (but see
// kApart). Each features/<name>/ folder is a feature of tier 4; the files
// directly under features/ are the command table, which gathers them all.
const std::map<std::string, int> kTier = {
    {"utils", 0}, {"records", 1},    {"app", 2},      {"database", 3}, {"sidecar", 3},
    {"shell", 3}, {"features/*", 4}, {"features", 5}, {"main.cpp", 6},
};

// Folders of one tier that have no business with each other: the desktop
// shell runs no side program, and the side programs know no window.
const std::set<std::pair<std::string, std::string>> kApart = {
    {"shell", "sidecar"},
    {"sidecar", "shell"},
};

// What another feature may include of one: its small public headers. Its
// commands.h is the command table's alone.
const std::set<std::string> kPublicHeaders = {
    "features/project/project_service.h", "features/project/store_rows.h",  "features/library/library_service.h",
    "features/render/render_service.h",   "features/render/render_graph.h",
};

// "features/x/..." -> "features/x"; "features/x.h" -> "features"; "a/..." -> "a".
std::string folder_of(const std::string& rel) {
    std::string top = rel.substr(0, rel.find('/'));
    if (top != "features" || rel.size() == top.size()) return top;
    std::string rest = rel.substr(top.size() + 1);
    size_t slash = rest.find('/');
    return slash == std::string::npos ? top : top + "/" + rest.substr(0, slash);
}

std::optional<int> tier_of_folder(const std::string& folder) {
    auto it = kTier.find(folder.rfind("features/", 0) == 0 ? "features/*" : folder);
    if (it == kTier.end()) return std::nullopt;
    return it->second;
}

// Lower layers that reach the dispatcher only for an event sink or a cancel
// flag: they take the small interfaces of utils/ instead.
const std::multimap<std::string, std::string> kDenied = {
    {"database", "app/dispatch.h"},
    {"sidecar", "app/dispatch.h"},
    {"sidecar", "app/app_state.h"},
};

// Inside a feature only its command rows see the dispatcher.
bool denied(const std::string& rel, const std::string& folder, const std::string& include) {
    if (folder.rfind("features/", 0) == 0) {
        std::string name = fs::path(rel).stem().string();
        return include == "app/dispatch.h" && name != "commands";
    }
    // Neighbours of one tier kept apart.
    if (kApart.contains({folder, folder_of(include)})) return true;
    auto [a, b] = kDenied.equal_range(folder);
    return std::any_of(a, b, [&](const auto& row) { return row.second == include; });
}

// A feature reaches another only through a public header.
bool crosses_features(const std::string& own, const std::string& include) {
    std::string target = folder_of(include);
    if (own.rfind("features/", 0) != 0 || target.rfind("features/", 0) != 0 || own == target) return false;
    return !kPublicHeaders.contains(include);
}

// "file: includes x" for each include of a higher tier, a denied header or
// another feature's inner header, or of a folder (or from a folder) that has
// no tier yet. An include in angle brackets is ours, and checked alike, when
// it names one of our folders; any other is a system or library header.
std::vector<std::string> layer_violations(const fs::path& src) {
    static const std::regex include_line(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::string rel = fs::relative(entry.path(), src).generic_string();
        std::string own = folder_of(rel);
        std::optional<int> own_tier = tier_of_folder(own);
        if (!own_tier) {
            out.push_back(rel + ": in no layer");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string include = m[2];
            std::optional<int> tier = tier_of_folder(folder_of(include));
            if (!tier) {
                if (m[1] == "\"") out.push_back(rel + ": includes " + include + " (in no layer)");
            } else if (*tier > *own_tier || denied(rel, own, include) || crosses_features(own, include)) {
                out.push_back(rel + ": includes " + include);
            }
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
        {"utils/a.cpp", "#include \"utils/app_error.h\"\n", false},
        {"utils/b.cpp", "#include \"utils/text.h\"\n#include <sys/stat.h>\n#include <nlohmann/json.hpp>\n", false},
        {"records/p.cpp", "#include \"utils/app_error.h\"\n", false},
        {"utils/q.h", "#include \"records/json_core.h\"\n", true},
        {"utils/r.cpp", "#include <app/x.h>\n", true},
        {"features/x/s.cpp", "#include <features/queue/queue_service.h>\n", true},
        {"records/t.h", "  #  include  <database/connection.h>\n", true},
        {"shell/u.cpp", "#include \"sidecar/process.h\"\n", true},
        {"sidecar/v.cpp", "#include \"shell/bridge.h\"\n", true},
        {"shell/w.cpp", "#include \"database/connection.h\"\n#include \"shell/app.h\"\n", false},
        {"features/x/c.h", "#include \"app/app_state.h\"\n#include \"sidecar/process.h\"\n", false},
        {"main.cpp", "#include \"features/command_table.h\"\n", false},
        {"features/command_table.cpp", "#include \"features/x/commands.h\"\n", false},
        {"features/x/l.cpp", "#include \"features/x/inner.h\"\n#include \"features/render/render_service.h\"\n", false},
        {"app/d.cpp", "#include \"features/x/y.h\"\n", true},
        {"sidecar/e.h", "  #  include \"features/x/y.h\"\n", true},
        {"utils/f.h", "#include \"app/app_state.h\"\n", true},
        {"shell/g.cpp", "#include \"nowhere/x.h\"\n", true},
        {"extra/h.cpp", "", true},
        {"features/x/i.h", "#include \"features/command_table.h\"\n", true},
        {"sidecar/j.h", "#include \"app/app_state.h\"\n", true},
        {"shell/k.h", "#include \"app/dispatch.h\"\n", false},
        {"features/x/m.cpp", "#include \"features/y/inner.h\"\n", true},
        {"features/x/n.cpp", "#include \"features/y/commands.h\"\n", true},
        {"features/x/o_service.h", "#include \"app/dispatch.h\"\n", true},
        {"features/x/commands.cpp", "#include \"app/dispatch.h\"\n", false},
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
