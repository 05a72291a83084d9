#pragma once
// A large project for the tests and benches that need one: materials with
// three tags each, 20 shot groups, plans of four shots, in any number.
#include <string>

#include "records/records.h"

namespace vantrel::test {

inline constexpr int kBigGroups = 20;
inline constexpr int kBigShotsPerPlan = 4;

// Material i of a big project: its own id, path, hash, length and file size,
// a portrait H.264/AAC clip with three tags.
inline records::Asset big_asset(int i, const std::string& created_at) {
    records::Asset a;
    a.id = "a1b2c3d4-0000-4000-8000-" + std::to_string(100000000000 + i);
    a.name = "素材 clip_" + std::to_string(i) + ".mp4";
    a.file_path = "/home/user/Videos/batch/clip_" + std::to_string(i) + ".mp4";
    a.file_hash = "hash-" + std::to_string(i);
    a.duration_ms = 1000 + 37 * i;
    a.width = 1080;
    a.height = 1920;
    a.fps = 30;
    a.video_codec = "h264";
    a.audio_codec = "aac";
    a.has_audio = true;
    a.thumbnail_path = "/cache/thumbnails/" + a.id + ".jpg";
    a.file_size = 10'000'000 + i;
    a.orientation = "portrait";
    a.tags.topic = {"美食", "travel"};
    a.tags.custom_tags = {"tag " + std::to_string(i % 7)};
    a.created_at = a.updated_at = created_at;
    return a;
}

// base: a stored project's snapshot (its project, settings and rules kept).
inline records::ProjectSnapshot big_snapshot(const records::ProjectSnapshot& base, int assets, int plans) {
    records::ProjectSnapshot s = base;
    s.shot_groups.clear();
    const std::string t = "2025-05-01T10:00:00Z";
    for (int g = 0; g < kBigGroups; ++g)
        s.shot_groups.push_back(
            records::new_shot_group("group-" + std::to_string(g), s.project.id, "镜头" + std::to_string(g), g, t));
    for (int i = 0; i < assets; ++i) {
        records::Asset a = big_asset(i, t);
        s.shot_asset_links.push_back(records::new_shot_asset_link("group-" + std::to_string(i % kBigGroups), a.id));
        s.assets.push_back(std::move(a));
    }
    for (int p = 0; p < plans; ++p) {
        records::CombinationPlanItem plan;
        plan.id = "plan-" + std::to_string(p);
        plan.project_id = s.project.id;
        plan.sequence_number = p + 1;
        for (int g = 0; g < kBigShotsPerPlan; ++g) {
            const records::Asset& a = s.assets[size_t(p * kBigShotsPerPlan + g) % s.assets.size()];
            plan.shots.push_back(
                {s.shot_groups[size_t(g)].id, s.shot_groups[size_t(g)].name, a.id, a.name, 0, {}, {}, {}});
        }
        plan.title = "夏日标题 " + std::to_string(p);
        plan.music_name = "";
        plan.signature = "sig-" + std::to_string(p);
        plan.rule_check_status = "passed";
        plan.diversity_score = 80 + p % 20;
        plan.diversity_level = "低重复";
        plan.created_at = plan.updated_at = t;
        s.combination_plans.push_back(std::move(plan));
    }
    return s;
}

} // namespace vantrel::test
