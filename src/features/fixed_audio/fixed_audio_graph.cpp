/*
 * Turns a render request into ffmpeg filter graph text and concat lists. clip_frame_counts fixes
 * how many frames each clip owns, plan_ordered_transitions finds cuts with spare source for a
 * dissolve, and apply_transitions lengthens the clips that feed them. single_pass_graph then
 * writes clip chains, video join and audio mix as one graph, while chunk_graph joins a run of
 * clips without transitions or sound. A dissolve uses extra source frames, so the total length
 * stays that of the plain frame counts.
 */
#include "features/fixed_audio/fixed_audio_graph.h"

#include <algorithm>
#include <limits>

#include "features/render/render_graph.h"
#include "utils/c_number.h"

namespace vantrel::fixed_audio {

namespace {

using records::FixedAudioPlanClip;
using Wide = __int128;

// Plans carry whatever the page sent; intermediate sums and products are
// taken in 128 bits so no value can wrap, and brought back saturated.
int64_t saturate(Wide v) {
    constexpr Wide lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    return int64_t(std::clamp(v, lo, hi));
}

// Rounds to the nearest frame for times from zero up: at 30 frames per second 50 ms is 1.5 frames
// and gives 2, while 49 ms gives 1.
Wide frames_wide(Wide ms) { return (kFps * ms + 500) / 1000; }

std::string fixed6(double v) { return format_fixed_c(v, 6); }

} // namespace

int64_t frames_of_ms(int64_t ms) { return saturate(frames_wide(ms)); }

// Rounds the running end times and takes differences, so rounding errors do not pile up. At 30
// frames per second, three 50 ms clips over 150 ms of audio end at frames 2, 3 and 5 and get 2, 1
// and 2; rounding each alone would give 6 in all.
std::vector<int64_t> clip_frame_counts(const std::vector<FixedAudioPlanClip>& clips, int64_t audio_duration_ms) {
    std::vector<int64_t> out;
    out.reserve(clips.size());
    Wide sum = 0, before = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Wide prev = frames_wide(before);
        // The last clip takes whatever remains up to the audio's end; its own duration_ms is not
        // read. The result can be zero or negative when the earlier clips already fill the audio.
        if (i + 1 == clips.size()) {
            out.push_back(saturate(frames_wide(audio_duration_ms) - prev));
        } else {
            sum += clips[i].duration_ms;
            out.push_back(saturate(frames_wide(sum) - prev));
            before = sum;
        }
    }
    return out;
}

// Entry i of the result describes the cut between clips i and i + 1. A dissolve needs two
// different known shots and at least 3 frames of unused source, either before the incoming clip
// (head) or after the outgoing one (tail). frames and source_ms need one entry per clip.
std::vector<ClipTransition> plan_ordered_transitions(const records::FixedAudioRenderRequest& r,
                                                     const std::vector<int64_t>& frames,
                                                     const std::vector<int64_t>& source_ms) {
    const size_t n = r.clips.size();
    std::vector<ClipTransition> out(n == 0 ? 0 : n - 1);
    if (!r.ordered_transition_type || *r.ordered_transition_type != "dissolve") return out;
    const int64_t max_frames = r.ordered_transition_duration_ms ? frames_of_ms(*r.ordered_transition_duration_ms) : 9;
    const Wide skip = r.head_skip_ms.value_or(0);
    for (size_t i = 0; i + 1 < n; ++i) {
        const FixedAudioPlanClip& a = r.clips[i];
        const FixedAudioPlanClip& b = r.clips[i + 1];
        if (!a.shot_id || !b.shot_id || *a.shot_id == *b.shot_id) continue;
        // A dissolve takes at most a quarter of either clip: 40 and 60 frames with a limit of 9
        // give min(10, 15, 9) = 9.
        const int64_t g = std::min({frames[i] / 4, frames[i + 1] / 4, max_frames});
        if (g < 3) continue;
        // Source before the incoming clip's start, less the skipped head, in whole frames rounded
        // down.
        const Wide head_room = std::max<Wide>(Wide(b.start_ms) - skip, 0) * kFps / 1000;
        Wide tail_room = 0;
        // Without a known usable duration the tail counts as having no spare source.
        if (a.source_usable_duration_ms) {
            const Wide usable = std::max<Wide>(Wide(*a.source_usable_duration_ms) - a.duration_ms, 0);
            const Wide left = std::max<Wide>(Wide(source_ms[i]) - a.start_ms - a.duration_ms, 0);
            tail_room = std::min<Wide>(std::min(usable, left) * kFps / 1000, g);
        }
        const Wide h = std::min<Wide>(g, head_room);
        // tail_room is capped at g but head_room is not, so a head with g frames or more wins.
        // With g = 9, head room 5 and tail room 9 give a 9 frame tail; head room 5 and tail room 4
        // give a 5 frame head.
        if (h >= 3 && head_room >= tail_room) {
            out[i] = {int64_t(h), TransitionKind::head};
        } else if (tail_room >= 3) {
            out[i] = {int64_t(tail_room), TransitionKind::tail};
        }
    }
    return out;
}

// Widens what is read and rendered, not the clip's place on the timeline. A clip may grow at both
// ends, as a head for the cut before it and a tail for the one after, so the additions build on
// each other.
ClipRenderValues apply_transitions(const std::vector<FixedAudioPlanClip>& clips, bool beat,
                                   const std::vector<int64_t>& frames, const std::vector<ClipTransition>& transitions) {
    ClipRenderValues v;
    for (const FixedAudioPlanClip& c : clips) {
        v.start_ms.push_back(c.start_ms);
        v.length_ms.push_back(beat ? saturate(Wide(c.duration_ms) - c.hold_tail_ms) : c.duration_ms);
    }
    v.render_frames = frames;
    for (size_t i = 0; i < transitions.size(); ++i) {
        const ClipTransition& t = transitions[i];
        if (t.kind == TransitionKind::none) continue;
        // Rounds up so the source read covers all the frames: 9 frames take 300 ms, 10 take 334.
        const int64_t ms = saturate((Wide(t.frames) * 1000 + 29) / kFps);
        const size_t at = t.kind == TransitionKind::tail ? i : i + 1;
        if (t.kind == TransitionKind::head) v.start_ms[at] = saturate(Wide(v.start_ms[at]) - ms);
        v.length_ms[at] = saturate(Wide(v.length_ms[at]) + ms);
        v.render_frames[at] = saturate(Wide(v.render_frames[at]) + t.frames);
    }
    return v;
}

// "contain" shrinks the picture to fit and centres it on black; any other mode fills the frame and
// crops the overflow.
std::string fit_filter(int64_t width, int64_t height, std::string_view fit_mode) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (fit_mode == "contain")
        return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
               ":(ow-iw)/2:(oh-ih)/2:color=black";
    return "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h;
}

// Whole milliseconds as seconds with exactly three decimals, without floating point: 61050 gives
// "61.050", 5 gives "0.005", and a negative value gives "0.000".
std::string seconds_arg(int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(ms / 1000) + "." + frac;
}

// tpad repeats the last frame before trim cuts to keep_frames, so a source that ends slightly
// early still yields the exact count. The index names both the ffmpeg input and the output label.
// settb has to precede the final setpts, whose expression uses the time base.
std::string clip_chain(size_t index, const FixedAudioPlanClip& clip, bool beat, const std::string& fit,
                       int64_t keep_frames, bool settb) {
    // Beat clips hold their last frame over the part the source need not cover.
    const std::string pad = beat ? seconds_arg(saturate(Wide(clip.duration_ms) + 100)) : "0.067";
    const std::string i = std::to_string(index);
    return "[" + i + ":v]setpts=PTS-STARTPTS,fps=30," + fit +
           ",setsar=1,format=yuv420p,tpad=stop_mode=clone:" + "stop_duration=" + pad +
           ",trim=end_frame=" + std::to_string(keep_frames) + "," + (settb ? "settb=AVTB," : "") +
           "setpts=N/(30*TB)[v" + i + "]";
}

// Appends the joining filters to pieces and returns the label that carries the joined video; a
// single clip needs no filter.
std::string build_video_join_filter(std::vector<std::string>& pieces, size_t n, const std::vector<int64_t>& frames,
                                    const std::vector<ClipTransition>& transitions) {
    if (n <= 1) return "[v0]";
    const bool plain = std::all_of(transitions.begin(), transitions.end(),
                                   [](const ClipTransition& t) { return t.kind == TransitionKind::none; });
    if (plain) {
        pieces.push_back(render::join_video_labels(0, int64_t(n)) + "concat=n=" + std::to_string(n) + ":v=1:a=0[vcat]");
        return "[vcat]";
    }
    std::string cur = "[v0]";
    // Length of the joined timeline in frames, counted without the transition extras.
    Wide m = frames[0];
    for (size_t i = 1; i < n; ++i) {
        const ClipTransition& t = transitions[i - 1];
        const std::string k = std::to_string(i);
        if (t.kind == TransitionKind::none) {
            pieces.push_back(cur + "[v" + k + "]concat=n=2:v=1:a=0[vc" + k + "]");
            cur = "[vc" + k + "]";
        } else {
            // A head's extra frames lie before the cut, so the fade ends on it; a tail's lie
            // after, so it starts there. With m = 90 and 9 frames at 30 per second, the offset is
            // 2.7 s for a head and 3.0 s for a tail. Either way m then grows by frames[i] alone.
            const Wide start = t.kind == TransitionKind::head ? m - t.frames : m;
            pieces.push_back(cur + "[v" + k + "]xfade=transition=fade:duration=" + fixed6(double(t.frames) / kFps) +
                             ":offset=" + fixed6(double(start) / kFps) + "[vx" + k + "]");
            cur = "[vx" + k + "]";
        }
        m += frames[i];
    }
    return cur;
}

// Relies on the input order: n clips first, then the main audio as input n and the music as n + 1.
// Both are brought to one sample format before mixing.
void build_bgm_mix_filter(std::vector<std::string>& pieces, size_t n, bool has_music, int64_t measured_audio_ms,
                          std::optional<double> volume) {
    constexpr const char* kFormat = "aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,";
    pieces.push_back("[" + std::to_string(n) + ":a]" + kFormat + "asetpts=PTS-STARTPTS[" +
                     (has_music ? "amain" : "aout") + "]");
    if (!has_music) return;
    pieces.push_back("[" + std::to_string(n + 1) + ":a]" + kFormat +
                     "atrim=duration=" + seconds_arg(measured_audio_ms) +
                     ",asetpts=PTS-STARTPTS,volume=" + format_fixed_c(volume.value_or(0.2), 3) + "[bgm]");
    // duration=first ends the mix with the main audio, and normalize=0 keeps amix from lowering
    // the inputs.
    pieces.push_back("[amain][bgm]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[aout]");
}

namespace {
std::string join_pieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) {
        if (!out.empty()) out += ';';
        out += p;
    }
    return out;
}
} // namespace

// The clip chains keep values.render_frames, extras included, while the join and the final trim
// count with the plain frames. Passing one for the other would shift the fades or the end.
std::string single_pass_graph(const records::FixedAudioRenderRequest& r, bool beat, int64_t width, int64_t height,
                              const std::vector<int64_t>& frames, const std::vector<ClipTransition>& transitions,
                              const ClipRenderValues& values, bool has_music, int64_t measured_audio_ms) {
    const std::string fit = fit_filter(width, height, r.fit_mode);
    // xfade needs both inputs on the same time base, so one transition anywhere switches settb on
    // for all clips.
    const bool settb = std::any_of(transitions.begin(), transitions.end(),
                                   [](const ClipTransition& t) { return t.kind != TransitionKind::none; });
    std::vector<std::string> pieces;
    const size_t n = r.clips.size();
    for (size_t i = 0; i < n; ++i)
        pieces.push_back(clip_chain(i, r.clips[i], beat, fit, values.render_frames[i], settb));
    const std::string label = build_video_join_filter(pieces, n, frames, transitions);
    Wide total = 0;
    for (int64_t f : frames) total += f;
    pieces.push_back(label + "trim=end_frame=" + std::to_string(saturate(total)) + ",setpts=N/(30*TB)[vout]");
    build_bgm_mix_filter(pieces, n, has_music, measured_audio_ms, r.background_music_volume);
    return join_pieces(pieces);
}

// Labels restart at 0 in each chunk although the clips are read from first onward, so the inputs
// must be given in that same order from 0. Clips here are handled as beat clips.
std::string chunk_graph(const std::vector<FixedAudioPlanClip>& clips, size_t first, size_t count,
                        const std::vector<int64_t>& frames, const std::string& fit) {
    std::vector<std::string> pieces;
    for (size_t j = 0; j < count; ++j)
        pieces.push_back(clip_chain(j, clips[first + j], true, fit, frames[first + j], false));
    pieces.push_back(render::join_video_labels(0, int64_t(count)) + "concat=n=" + std::to_string(count) +
                     ":v=1:a=0[vout]");
    return join_pieces(pieces);
}

std::string ffconcat_line(std::string_view name) {
    std::string out = "file '";
    for (char c : name) {
        // A quote cannot be escaped inside quotes, so it closes them, adds an escaped one and
        // reopens: it's.mp4 becomes 'it'\''s.mp4'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'\n";
    return out;
}

std::string build_ffconcat_list(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += ffconcat_line(n);
    return out;
}

} // namespace vantrel::fixed_audio
