/*
 * Turns a program's name into the path of a runnable file, or into an error whose text tells the
 * user where to put it. locate_side_program tries the override variable first, then builds the
 * folder list and checks two file names in each folder. The require_side_program pair wraps it for
 * callers that cannot go on without the program. The environment and the disk are read on each
 * call, and no state is shared between calls.
 */
#include "sidecar/locator.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::sidecar {

namespace {
constexpr const char* kSubFolders[] = {"ffmpeg", "resources", "binaries"};

void add_with_sub_folders(std::vector<fs::path>& dirs, const fs::path& dir) {
    dirs.push_back(dir);
    for (const char* sub : kSubFolders) dirs.push_back(dir / sub);
}
} // namespace

bool is_runnable_file(const fs::path& p) {
    struct stat st {};
    // A folder can carry the execute bit too, so access alone would let one through; S_ISREG keeps
    // it out.
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> side_program_override(const char* variable) {
    const char* v = std::getenv(variable);
    if (!v || *v != '/' || !is_valid_utf8(v)) return std::nullopt;
    fs::path p(v);
    // An override that is set but unusable counts as unset: the folder search goes on and no error
    // names the variable.
    if (!is_runnable_file(p)) return std::nullopt;
    return p;
}

std::vector<fs::path> search_path_dirs() {
    std::vector<fs::path> out;
    const char* v = std::getenv("PATH");
    if (!v) return out;
    std::string_view rest(v);
    for (;;) {
        size_t colon = rest.find(':');
        // With no colon left, substr takes the whole rest. "/usr/bin::bin:/opt" yields /usr/bin
        // and /opt.
        std::string_view entry = rest.substr(0, colon);
        // An empty or relative entry would resolve against whatever the working folder is.
        if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::vector<fs::path> side_program_dirs(const fs::path& base) {
    std::vector<fs::path> dirs;
    add_with_sub_folders(dirs, base);
    if (auto exe_dir = running_executable_dir()) add_with_sub_folders(dirs, *exe_dir);
    for (auto& d : search_path_dirs()) dirs.push_back(std::move(d));
    return dirs;
}

std::optional<fs::path> find_side_program_in_dirs(std::vector<fs::path> dirs, std::string_view first_name,
                                                  std::string_view second_name) {
    for (const fs::path& dir : dirs) {
        // The folder outranks the name: a plain "ffmpeg" in the first folder beats a triple-named
        // one in the second.
        for (std::string_view name : {first_name, second_name}) {
            fs::path candidate = dir / name;
            if (is_runnable_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> locate_side_program(const fs::path& base, std::string_view program, const char* override_var) {
    if (auto p = side_program_override(override_var)) return p;
    std::string plain(program);
    std::string triple = plain + "-" + kTargetTriple;
    return find_side_program_in_dirs(side_program_dirs(base), triple, plain);
}

std::string side_program_not_found_message(const SideProgram& p) {
    return std::string("未找到 ") + p.display_name + "。请使用完整安装包或便携版，不要只单独运行 exe；也可以把 " +
           p.program + " 放在软件同目录、ffmpeg 文件夹，或配置到系统 PATH。";
}

fs::path require_side_program(const fs::path& base, const SideProgram& p) {
    return require_side_program(base, p, side_program_not_found_message(p));
}

fs::path require_side_program(const fs::path& base, const SideProgram& p, const std::string& missing_message) {
    auto found = locate_side_program(base, p);
    if (!found) throw AppError::message(missing_message);
    return *found;
}

} // namespace vantrel::sidecar
