/*
 * Checks the ffmpeg filter graphs that join video clips to the length of an audio track, as text
 * and without running ffmpeg. Clip durations become whole frame counts at 30 fps, the counts and
 * the source room decide which joins can dissolve, and the dissolves then change the start and
 * length read from the source. The graph is written from those results, so each step needs the one
 * before it. Separate tests cover the music mix, second formatting and concat lists.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "features/fixed_audio/fixed_audio_graph.h"

using namespace vantrel::fixed_audio;
using vantrel::records::FixedAudioPlanClip;
using vantrel::records::FixedAudioRenderRequest;

namespace {

// Keeps end_ms equal to start plus duration. Without a shot the id stays unset, which rules out a
// dissolve at that clip's joins.
FixedAudioPlanClip clip(int64_t start, int64_t duration, int64_t order, const char* shot = nullptr) {
    FixedAudioPlanClip c;
    c.material_id = "m";
    c.source_path = "/v/a.mp4";
    c.source_name = "a.mp4";
    c.start_ms = start;
    c.duration_ms = duration;
    c.end_ms = start + duration;
    c.order = order;
    if (shot) c.shot_id = shot;
    return c;
}

FixedAudioRenderRequest request(std::vector<FixedAudioPlanClip> clips, int64_t audio_ms) {
    FixedAudioRenderRequest r;
    r.job_id = "job";
    r.audio_duration_ms = audio_ms;
    r.aspect_ratio = "9:16";
    r.fit_mode = "contain";
    r.clips = std::move(clips);
    return r;
}

// Runs the steps in their required order. Beat graphs get one default, empty transition per join
// and ignore source_ms. At least one clip is needed, since size() - 1 would wrap on an empty list.
std::string graph_of(const FixedAudioRenderRequest& r, bool beat, const std::vector<int64_t>& source_ms,
                     bool music = false) {
    const auto frames = clip_frame_counts(r.clips, r.audio_duration_ms);
    const auto transitions =
        beat ? std::vector<ClipTransition>(r.clips.size() - 1) : plan_ordered_transitions(r, frames, source_ms);
    const auto values = apply_transitions(r.clips, beat, frames, transitions);
    return single_pass_graph(r, beat, 1080, 1920, frames, transitions, values, music, r.audio_duration_ms);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST(FixedAudioGraph, TwoPlainClipsGiveTheExactGraph) {
    const auto r = request({clip(0, 1000, 0), clip(0, 1500, 1)}, 2500);
    EXPECT_EQ(clip_frame_counts(r.clips, 2500), (std::vector<int64_t>{30, 45}));
    // 2500 ms are 75 frames, split 30 and 45. Each chain is padded with clones of its last frame
    // for 0.067 s, about two frames, and then trimmed, so a slightly short source still fills its
    // count. The audio is input 2, after the two clips.
    EXPECT_EQ(
        graph_of(r, false, {5000, 5000}),
        "[0:v]setpts=PTS-STARTPTS,fps=30,scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:"
        "(oh-ih)/2:color=black,setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration=0.067,trim=end_frame=30,"
        "setpts=N/(30*TB)[v0];[1:v]setpts=PTS-STARTPTS,fps=30,scale=1080:1920:force_original_aspect_ratio=decrease,"
        "pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration="
        "0.067,trim=end_frame=45,setpts=N/(30*TB)[v1];[v0][v1]concat=n=2:v=1:a=0[vcat];[vcat]trim=end_frame=75,"
        "setpts=N/(30*TB)[vout];[2:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-"
        "STARTPTS[aout]");
}

TEST(FixedAudioGraph, FrameCountsFollowTheRunningSumAndEndAtTheAudio) {
    struct Case {
        // Each count is the difference between two rounded running sums, so rounding errors do not
        // pile up. In the second row the last clip gets 75 - 30 = 45 frames although its own 1460
        // ms would round to 44.
        std::vector<int64_t> durations;
        int64_t audio;
        std::vector<int64_t> frames;
    } cases[] = {
        {{1000, 1500}, 2500, {30, 45}}, {{1000, 1460}, 2500, {30, 45}}, // the last clip absorbs the shortfall
        {{17, 17, 17}, 51, {1, 0, 1}},                                  // 0.51 → 1, 1.02 → 1, 1.53 → 2 frames
        {{1, 2000}, 2001, {0, 60}},     {{2000}, 2050, {62}},           // 61.5 rounds up
    };
    for (const Case& c : cases) {
        std::vector<FixedAudioPlanClip> clips;
        for (int64_t d : c.durations) clips.push_back(clip(0, d, 0));
        EXPECT_EQ(clip_frame_counts(clips, c.audio), c.frames) << c.audio;
    }
    EXPECT_TRUE(clip_frame_counts({}, 1000).empty());
    // 30 × ms would wrap in 64 bits.
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(frames_of_ms(big), int64_t((__int128(big) * 30 + 500) / 1000));
    // Rounds to the nearest frame: 1016 ms are 30.48 frames, 1017 ms are 30.51.
    EXPECT_EQ(frames_of_ms(1016), 30);
    EXPECT_EQ(frames_of_ms(1017), 31);
}

TEST(FixedAudioGraph, ADissolveBetweenShotsBeginsTheNextClipEarlier) {
    auto r = request({clip(0, 3000, 0, "s1"), clip(2000, 3000, 1, "s2")}, 6000);
    r.ordered_transition_type = "dissolve";
    r.head_skip_ms = 500;
    const auto frames = clip_frame_counts(r.clips, 6000);
    const auto transitions = plan_ordered_transitions(r, frames, {10000, 10000});
    ASSERT_EQ(transitions, (std::vector<ClipTransition>{{9, TransitionKind::head}}));
    const auto values = apply_transitions(r.clips, false, frames, transitions);
    // The second clip starts 300 ms earlier, at 2000 - 300 = 1700 ms, and reads 300 ms more, which
    // makes 99 frames. The overlap takes those 9 back: 90 + 99 - 9 = 180, so the output still
    // matches the audio.
    EXPECT_EQ(seconds_arg(values.start_ms[1]) + " " + seconds_arg(values.length_ms[1]), "1.700 3.300");
    EXPECT_EQ(values.render_frames, (std::vector<int64_t>{90, 99}));
    const std::string g = graph_of(r, false, {10000, 10000});
    // The offset is where the overlap begins in the output: 90 - 9 = 81 frames, or 2.7 s.
    EXPECT_NE(g.find("[v0][v1]xfade=transition=fade:duration=0.300000:offset=2.700000[vx1]"), std::string::npos) << g;
    EXPECT_NE(g.find("[vx1]trim=end_frame=180,setpts=N/(30*TB)[vout]"), std::string::npos) << g;
    EXPECT_EQ(count_of(g, "settb=AVTB,setpts=N/(30*TB)[v"), 2u) << "every chain on one time base";
}

TEST(FixedAudioGraph, WhereADissolveCannotGo) {
    struct Case {
        const char* what;
        std::vector<FixedAudioPlanClip> clips;
        std::optional<int64_t> usable; // of the first clip
        std::optional<int64_t> duration_ms;
        std::vector<ClipTransition> want;
    };
    // Expected lengths are in frames, and 9 is the default 300 ms. A usable length of 3200 ms
    // leaves 200 ms after the first clip's end, or 6 frames; 3050 ms leaves 1.5, too few. For the
    // head, a start of 600 ms less the 500 ms skip leaves 100 ms, or 3 frames. The 600 ms dissolve
    // gives 18, within a quarter of 90 frames.
    const std::vector<Case> cases = {
        {"same shot", {clip(0, 3000, 0, "s"), clip(2000, 3000, 1, "s")}, {}, {}, {{}}},
        {"no shot ids", {clip(0, 3000, 0), clip(2000, 3000, 1)}, {}, {}, {{}}},
        {"one side without a shot", {clip(0, 3000, 0, "s"), clip(2000, 3000, 1)}, {}, {}, {{}}},
        // 11 frames: 11 div 4 = 2 is below the three-frame minimum.
        {"short clip", {clip(0, 367, 0, "a"), clip(2000, 3000, 1, "b")}, {}, {}, {{}}},
        // The next clip starts at its source's head: only the tail can overlap.
        {"tail into usable source",
         {clip(0, 3000, 0, "a"), clip(0, 3000, 1, "b")},
         3200,
         {},
         {{6, TransitionKind::tail}}},
        {"tail capped by g", {clip(0, 3000, 0, "a"), clip(0, 3000, 1, "b")}, 9000, {}, {{9, TransitionKind::tail}}},
        {"no room either way", {clip(0, 3000, 0, "a"), clip(0, 3000, 1, "b")}, 3050, {}, {{}}},
        {"head capped by the room",
         {clip(0, 3000, 0, "a"), clip(600, 3000, 1, "b")},
         {},
         {},
         {{3, TransitionKind::head}}},
        {"longer dissolve", {clip(0, 3000, 0, "a"), clip(2000, 3000, 1, "b")}, {}, 600, {{18, TransitionKind::head}}},
        {"usable far past the source",
         {clip(0, 3000, 0, "a"), clip(0, 3000, 1, "b")},
         std::numeric_limits<int64_t>::max(),
         {},
         {{9, TransitionKind::tail}}},
        {"usable far below",
         {clip(0, 3000, 0, "a"), clip(0, 3000, 1, "b")},
         std::numeric_limits<int64_t>::min(),
         {},
         {{}}},
    };
    for (const Case& c : cases) {
        auto r = request(c.clips, 6000);
        r.ordered_transition_type = "dissolve";
        // The skipped head of a source is not available for a dissolve, so this value reduces the
        // room before the second clip's start.
        r.head_skip_ms = 500;
        r.ordered_transition_duration_ms = c.duration_ms;
        r.clips[0].source_usable_duration_ms = c.usable;
        const auto frames = clip_frame_counts(r.clips, 6000);
        EXPECT_EQ(plan_ordered_transitions(r, frames, {10000, 10000}), c.want) << c.what;
    }
    // Anything but "dissolve" is a plain cut: two-input joins never appear.
    auto r = request({clip(0, 3000, 0, "a"), clip(2000, 3000, 1, "b")}, 6000);
    // The capital letter shows that the type is matched exactly, with no case folding.
    for (const char* type : {"none", "Dissolve"}) {
        r.ordered_transition_type = type;
        const std::string g = graph_of(r, false, {10000, 10000});
        EXPECT_EQ(g.find("xfade"), std::string::npos) << type;
        EXPECT_EQ(g.find("settb"), std::string::npos) << type;
    }
}

TEST(FixedAudioGraph, MixedJoinsUseTwoInputConcatsBesideTheDissolve) {
    auto r = request({clip(0, 2000, 0, "a"), clip(0, 2000, 1, "a"), clip(1000, 2000, 2, "b")}, 6000);
    r.ordered_transition_type = "dissolve";
    const std::string g = graph_of(r, false, {9000, 9000, 9000});
    // Clips 0 and 1 share a shot and are simply joined into 120 frames. The dissolve then starts
    // at 4.0 - 0.3 = 3.7 s, counted from the start of the joined video rather than of clip 1.
    EXPECT_NE(g.find("[v0][v1]concat=n=2:v=1:a=0[vc1];[vc1][v2]xfade=transition=fade:duration=0.300000:"
                     "offset=3.700000[vx2];[vx2]trim=end_frame=180"),
              std::string::npos)
        << g;
}

TEST(FixedAudioGraph, OneClipAndBeatChains) {
    auto r = request({clip(0, 2000, 0)}, 2000);
    std::string g = graph_of(r, false, {5000});
    EXPECT_EQ(g.find("concat"), std::string::npos);
    // With nothing to join, the clip's chain feeds the final trim directly.
    EXPECT_NE(g.find("[v0]trim=end_frame=60,setpts=N/(30*TB)[vout]"), std::string::npos);

    // Beat clips read only what the source must hold and clone the last frame.
    auto beat = request({clip(400, 1000, 0), clip(0, 1000, 1)}, 2000);
    // Of the 1000 ms shown, the last 300 are a held frame, so only 700 ms are read from the
    // source. The 1.1 s of cloned frames more than covers the gap, and the trim cuts the result
    // back to 30 frames.
    beat.clips[0].hold_tail_ms = 300;
    const auto frames = clip_frame_counts(beat.clips, 2000);
    const auto values = apply_transitions(beat.clips, true, frames, std::vector<ClipTransition>(1));
    EXPECT_EQ(values.length_ms, (std::vector<int64_t>{700, 1000}));
    EXPECT_EQ(values.start_ms, (std::vector<int64_t>{400, 0}));
    // The source lengths can be empty here because beat graphs skip the planning of dissolves.
    g = graph_of(beat, true, {});
    EXPECT_NE(g.find("tpad=stop_mode=clone:stop_duration=1.100,trim=end_frame=30,setpts=N/(30*TB)[v0]"),
              std::string::npos)
        << g;

    // "cover" scales up until the frame is filled and crops the excess, where "contain" scales
    // down and pads with black.
    const std::string fit = fit_filter(160, 90, "cover");
    EXPECT_EQ(fit, "scale=160:90:force_original_aspect_ratio=increase,crop=160:90");
    // Takes one clip starting from index 1. Inputs and labels are numbered within the chunk, so
    // clip 1 reads [0:v], and even a single clip goes through concat.
    EXPECT_EQ(chunk_graph(beat.clips, 1, 1, frames, fit),
              "[0:v]setpts=PTS-STARTPTS,fps=30," + fit +
                  ",setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration=1.100,trim=end_frame=30,"
                  "setpts=N/(30*TB)[v0];[v0]concat=n=1:v=1:a=0[vout]");
}

TEST(FixedAudioGraph, MusicIsTrimmedToTheMeasuredAudio) {
    std::vector<std::string> pieces;
    // Two clips put the main audio at input 2 and the music at input 3. With no volume given,
    // 0.200 is used.
    build_bgm_mix_filter(pieces, 2, true, 12345, std::nullopt);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0],
              "[2:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS[amain]");
    EXPECT_EQ(pieces[1], "[3:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration=12.345,"
                         "asetpts=PTS-STARTPTS,volume=0.200[bgm]");
    // duration=first ends the mix with the main audio, and normalize=0 stops amix from lowering
    // both inputs.
    EXPECT_EQ(pieces[2], "[amain][bgm]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[aout]");
    pieces.clear();
    // A negative length is clamped to zero, so the filter never receives a negative duration.
    build_bgm_mix_filter(pieces, 1, true, -5, 0.75);
    EXPECT_NE(pieces[1].find("atrim=duration=0.000,asetpts=PTS-STARTPTS,volume=0.750[bgm]"), std::string::npos);
}

TEST(FixedAudioGraph, SecondsAndConcatLines) {
    EXPECT_EQ(seconds_arg(1500), "1.500");
    EXPECT_EQ(seconds_arg(7), "0.007");
    EXPECT_EQ(seconds_arg(-20), "0.000");
    // Every digit must survive, which a double could not manage at this size.
    EXPECT_EQ(seconds_arg(std::numeric_limits<int64_t>::max()), "9223372036854775.807");
    EXPECT_EQ(ffconcat_line("000.mp4"), "file '000.mp4'\n");
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened. The backslash is literal there and stays as it is.
    EXPECT_EQ(ffconcat_line("a'b\\c.mp4"), "file 'a'\\''b\\c.mp4'\n");
    EXPECT_EQ(build_ffconcat_list({"000.mp4", "001.mp4"}), "file '000.mp4'\nfile '001.mp4'\n");
    EXPECT_EQ(build_ffconcat_list({}), "");
}
