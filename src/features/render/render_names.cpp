#include "features/render/render_names.h"

#include <algorithm>
#include <cstdio>

#include "utils/output_files.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::render {

namespace {

constexpr const char* kRelativeOutputDir = "输出目录必须是绝对路径";

bool has_text(const std::string& s) { return !trim_unicode_space(s).empty(); }

// The template filled for the plan, each free text (project name, title, shot
// names) cut to at most `free_bytes`; the date and index stay whole.
std::string filled_template(const records::ProjectSnapshot& s, const records::CombinationPlanItem& plan,
                            const std::string& date, size_t free_bytes) {
    auto free = [&](const std::string& text) { return std::string(cut_utf8_bytes(text, free_bytes)); };
    const records::GlobalSettings& g = s.global_settings;
    std::string name = g.filename_template;
    replace_all(name, "{project}", free(s.project.name));
    replace_all(name, "{date}", date);
    char index[32];
    std::snprintf(index, sizeof index, "%04lld", static_cast<long long>(plan.sequence_number));
    replace_all(name, "{index}", index);
    replace_all(name, "{title}",
                free(has_text(plan.title)       ? plan.title
                     : has_text(g.global_title) ? g.global_title
                                                : ""));
    for (size_t i = 0; i < plan.shots.size(); ++i) {
        char32_t cp = char32_t(65 + i);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) continue;
        std::string placeholder = "{";
        append_utf8(placeholder, cp);
        placeholder += "}";
        replace_all(name, placeholder, free(plan.shots[i].asset_name));
    }
    return name;
}

// The filled name passes sanitize_file_name (at most 180 characters) and,
// with ".mp4" added when it lacks one, fits `bytes`, so neither cuts its end.
bool fits_uncut(const std::string& name, size_t bytes) {
    const size_t ext = ascii_lower(name).ends_with(".mp4") ? 0 : 4;
    return name.size() + ext <= bytes && utf8_to_u32(name).size() <= 180;
}

// Room a cut name leaves for the number of a taken one ("_9999").
constexpr size_t kNumberRoom = 5;

} // namespace

std::string format_output_name(const records::ProjectSnapshot& s, const records::CombinationPlanItem& plan) {
    const std::string date = local_time_stamp("%Y%m%d");
    std::string name = filled_template(s, plan, date, std::string::npos);
    if (!fits_uncut(name, kMaxFileNameBytes)) {
        // Too long: the free texts give way, not the date and index that tell
        // the outputs of one batch apart; the longest room that fits is found
        // by halving.
        const size_t target = kMaxFileNameBytes - kNumberRoom;
        size_t longest = std::max({s.project.name.size(), plan.title.size(), s.global_settings.global_title.size()});
        for (const auto& shot : plan.shots) longest = std::max(longest, shot.asset_name.size());
        if (fits_uncut(filled_template(s, plan, date, 0), target)) {
            size_t lo = 0, hi = longest;
            while (lo < hi) {
                size_t mid = lo + (hi - lo + 1) / 2;
                if (fits_uncut(filled_template(s, plan, date, mid), target)) lo = mid;
                else hi = mid - 1;
            }
            name = filled_template(s, plan, date, lo);
        }
    }
    std::string cleaned = sanitize_file_name(name, "output");
    // The whole name must fit one 255-byte path component.
    if (ascii_lower(cleaned).ends_with(".mp4")) {
        if (cleaned.size() <= kMaxFileNameBytes) return cleaned;
        std::string_view stem(cleaned.data(), cleaned.size() - 4);
        return fit_file_name(stem, cleaned.substr(cleaned.size() - 4));
    }
    return fit_file_name(cleaned, ".mp4");
}

fs::path resolve_output_dir(const AppState& state, const records::ProjectSnapshot& s,
                            const std::optional<std::string>& requested) {
    const std::string* chosen = nullptr;
    if (requested && has_text(*requested)) chosen = &*requested;
    else if (has_text(s.global_settings.output_dir)) chosen = &s.global_settings.output_dir;
    else if (has_text(s.project.output_dir)) chosen = &s.project.output_dir;
    if (chosen) {
        if (chosen->empty() || chosen->front() != '/') throw AppError::message(kRelativeOutputDir);
        return fs::path(*chosen);
    }
    return state.paths.projects_dir / s.project.id / "outputs";
}

fs::path unique_output_path(const fs::path& folder, const std::string& name) {
    fs::path candidate = folder / name;
    if (!path_taken(candidate)) return candidate;
    std::string stem = fs::path(name).stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "output";
    return free_numbered_path(folder, stem, "mp4", {}, "_" + new_uuid_v4());
}

} // namespace vantrel::render
