/*
 * Builds in memory the records a render test needs, with material files in a temporary directory
 * held by the same fixture. Materials, groups and links go into the snapshot, while shots are
 * appended to the plan in call order, and the two sides meet only through matching ids. The
 * low-level helpers do not check those ids, so a test that skips a step gets a plan pointing at
 * something absent. The combined helpers make the whole chain of material, group, link and shot in
 * one call.
 */
#pragma once
// A project snapshot and a plan built shot by shot for the render tests;
// materials are empty files (the plan check only looks for them) unless a
// test makes real clips.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "records/records.h"
#include "support/temp_dir.h"

namespace vantrel::test {

struct RenderFixture {
    TempDir d;
    records::ProjectSnapshot s;
    records::CombinationPlanItem plan;

    RenderFixture() {
        s.project.id = "project-1";
        s.project.name = "Spring Sale";
        s.global_settings = records::default_global_settings("project-1");
        plan.id = "plan-1";
        plan.project_id = "project-1";
        plan.sequence_number = 3;
        plan.signature = "plan-signature";
        plan.title = "";
    }

    // A material whose file exists (an empty one unless `file` names a real clip).
    records::Asset& asset(const std::string& id, int64_t duration_ms, bool has_audio = true,
                          std::optional<std::filesystem::path> file = std::nullopt) {
        records::Asset a;
        a.id = id;
        a.name = id + ".mp4";
        // Without a real clip the file is written under the fixture's directory, so d must outlive
        // every use of the path.
        if (!file) {
            file = d / (id + ".mp4");
            write_text(*file, "");
        }
        a.file_path = file->string();
        a.duration_ms = duration_ms;
        a.width = 160;
        a.height = 90;
        a.has_audio = has_audio;
        a.enabled = true;
        s.assets.push_back(a);
        return s.assets.back();
    }

    records::ShotGroup& group(const std::string& id, const std::string& name = "") {
        // The count is read before the new group is added, so successive groups get 0, 1, 2. An
        // empty name falls back to the id.
        s.shot_groups.push_back(records::new_shot_group(id, "project-1", name.empty() ? id : name,
                                                        int64_t(s.shot_groups.size()), "2024-05-01T10:00:00Z"));
        return s.shot_groups.back();
    }

    void link(const std::string& group_id, const std::string& asset_id, bool enabled = true) {
        records::ShotAssetLink l;
        l.shot_group_id = group_id;
        l.asset_id = asset_id;
        l.weight = 1;
        l.enabled = enabled;
        s.shot_asset_links.push_back(l);
    }

    records::CombinationPlanShot& shot(const std::string& group_id, const std::string& asset_id,
                                       int64_t trim_start_ms = 0) {
        records::CombinationPlanShot sh;
        sh.shot_group_id = group_id;
        // The plan shot carries the group id as its name, even when group() was given a different
        // display name.
        sh.shot_group_name = group_id;
        sh.asset_id = asset_id;
        sh.asset_name = asset_id + ".mp4";
        sh.trim_start_ms = trim_start_ms;
        plan.shots.push_back(sh);
        return plan.shots.back();
    }

    // An ordinary shot of its own group holding one material.
    records::ShotGroup& simple_shot(const std::string& name, int64_t duration_ms, bool has_audio = true,
                                    std::optional<std::filesystem::path> file = std::nullopt) {
        asset(name, duration_ms, has_audio, file);
        records::ShotGroup& g = group("g-" + name);
        link(g.id, name);
        shot(g.id, name);
        return s.shot_groups.back();
    }

    // A voice-over shot over segments (asset id, duration), each its own linked material.
    records::CombinationPlanShot& voice_shot(const std::string& group_id,
                                             const std::vector<std::pair<std::string, int64_t>>& segments,
                                             std::optional<int64_t> voice_ms = std::nullopt) {
        // Several voice shots may share one group, so it is created only on first use.
        if (!group_exists(group_id)) group(group_id);
        std::filesystem::path voice = d / (group_id + "-voice.m4a");
        write_text(voice, "");
        int64_t total = 0;
        // Needs at least one segment, because the first one supplies the shot's own asset. The
        // reference stays good through the loop, which never adds to plan.shots.
        records::CombinationPlanShot& sh = shot(group_id, segments.front().first);
        for (const auto& [id, ms] : segments) {
            // A repeated id adds a segment but no second material or link; a material made earlier
            // keeps the links it already had.
            if (!asset_exists(id)) {
                asset(id, 10000, true);
                link(group_id, id);
            }
            records::PlanVideoSegment seg;
            seg.asset_id = id;
            seg.asset_name = id + ".mp4";
            seg.trim_start_ms = 0;
            seg.duration_ms = ms;
            sh.video_segments.push_back(seg);
            total += ms;
        }
        sh.voiceover_path = voice.string();
        // Segments of 1500 and 2500 give a 4000 ms voice-over unless voice_ms sets another length,
        // which lets a test make the two disagree.
        sh.voiceover_duration_ms = voice_ms ? *voice_ms : total;
        return sh;
    }

    bool group_exists(const std::string& id) const {
        for (const auto& g : s.shot_groups)
            if (g.id == id) return true;
        return false;
    }
    bool asset_exists(const std::string& id) const {
        for (const auto& a : s.assets)
            if (a.id == id) return true;
        return false;
    }
};

} // namespace vantrel::test
