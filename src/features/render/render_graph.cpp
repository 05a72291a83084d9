/*
 * Turns a validated list of clips into one ffmpeg filter graph as text. Transitions between
 * neighbours are chosen first, because both the picture and the sound chain of a clip depend on
 * them. Each clip then yields a labelled picture and sound stream; pictures are joined pairwise
 * from left to right, while sounds are concatenated in one step. Picture and sound stay in step
 * because both sides add up to the sum of the clips' output durations. Watermark and music come
 * last and replace the final labels, which the caller maps to the output.
 */
#include "features/render/render_graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantrel::render {

namespace {

bool has_voice(const RenderClip& c) { return c.voice_path.has_value(); }

std::string int_text(int64_t v) { return std::to_string(v); }

} // namespace

std::string seconds_text(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    // The buffer overflows only for magnitudes of some 59 or more integer digits; such a value
    // becomes zero seconds.
    if (r.ec != std::errc()) return "0.000";
    return std::string(buf, r.ptr);
}

// A default result means a hard cut. Clips of the same shot group are always cut, so the segments
// of one voice-over run on without a fade.
ClipTransition pick_transition(const RenderClip& p, const RenderClip& n) {
    if (p.shot_group.id == n.shot_group.id) return {};
    const records::ShotGroup& g = n.shot_group;
    if (g.transition_duration_ms <= 0) return {};
    const bool voice = has_voice(p) || has_voice(n);
    const bool picture = records::transition_dissolves_picture(g.transition_type);
    const bool fades = records::transition_fades_audio(g.transition_type);
    // Next to a voice-over the sound is never faded, so a sound-only transition is dropped.
    if (!picture && (!fades || voice)) return {};
    const bool sound = fades && !voice;
    // The fade must stay shorter than both clips and at most 2 s. 800 ms between clips of 0.6 s
    // and 3 s becomes 0.55 s; next to a clip of 0.12 s it would be 0.07 s, under the 0.1 s
    // minimum, and turns into a cut.
    double t = double(g.transition_duration_ms) / 1000.0;
    t = std::min(t, p.output_duration_s - 0.05);
    t = std::min(t, n.output_duration_s - 0.05);
    t = std::min(t, 2.0);
    if (!(t >= 0.1)) return {};
    return {t, picture, sound};
}

std::string join_video_labels(int64_t from, int64_t to) {
    std::string out;
    for (int64_t i = from; i < to; ++i) out += "[v" + int_text(i) + "]";
    return out;
}

std::string join_audio_labels(int64_t from, int64_t to) {
    std::string out;
    for (int64_t i = from; i < to; ++i) out += "[a" + int_text(i) + "]";
    return out;
}

RenderFilterGraph build_render_filter_graph(const records::ProjectSnapshot& snapshot,
                                            const std::vector<RenderClip>& clips, int64_t width, int64_t height,
                                            std::optional<int64_t> music_input, std::optional<int64_t> watermark_input,
                                            double total_seconds) {
    const records::GlobalSettings& settings = snapshot.global_settings;
    const size_t n = clips.size();
    std::vector<ClipTransition> t;
    // t[k] joins clip k to clip k + 1, so clip i starts with t[i - 1] and ends with t[i]. The
    // vector has one entry fewer than clips, which is why the uses below test for the first and
    // last clip.
    for (size_t k = 0; k + 1 < n; ++k) t.push_back(pick_transition(clips[k], clips[k + 1]));

    const std::string w = int_text(width), h = int_text(height);
    std::vector<std::string> statements;
    for (size_t i = 0; i < n; ++i) {
        const RenderClip& c = clips[i];
        const std::string idx = int_text(int64_t(i));
        const std::string in = int_text(c.input_index);
        const std::string out = seconds_text(c.output_duration_s);
        // The picture is held on its last frame up to the clip's length (a
        // material shorter than its clip), cut to exactly that length, and
        // lengthened once more by a cross-fade that follows, so that the fade
        // starts where the clip's own picture ends. One time base for every
        // chain lets a cut and a cross-fade follow each other.
        std::string v = "[" + in + ":v]trim=start=" + seconds_text(c.trim_start_s) +
                        ":duration=" + seconds_text(c.source_duration_s) + ",setpts=(PTS-STARTPTS)/" +
                        seconds_text(c.speed) + ",tpad=stop_mode=clone:stop_duration=" + out + ",trim=duration=" + out +
                        ",scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h +
                        ",setsar=1,fps=" + int_text(settings.fps) + ",format=yuv420p";
        if (i + 1 < n && t[i].video_crossfade)
            v += ",tpad=stop_mode=clone:stop_duration=" + seconds_text(t[i].duration_seconds);
        v += ",settb=AVTB[v" + idx + "]";
        statements.push_back(std::move(v));

        std::string raw;
        // A voice-over replaces the clip's own sound. Its slice starts at voice_offset_s, so
        // successive clips of one shot continue the same recording where the last one stopped.
        if (c.voice_input_index) {
            raw = "[" + int_text(*c.voice_input_index) + ":a]atrim=start=" + seconds_text(c.voice_offset_s) +
                  ":duration=" + seconds_text(c.source_duration_s) +
                  ",asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo";
        } else if (c.has_audio && c.volume > 0) {
            std::string tempo;
            // Speeds within 0.001 of 1 need no tempo change. Outside 0.5 to 2.0 the sound keeps
            // its own pace and is merely cut or padded to the clip's length below.
            if (c.speed >= 0.5 && c.speed <= 2.0 && std::fabs(c.speed - 1.0) >= 0.001)
                tempo = ",atempo=" + seconds_text(c.speed);
            raw = "[" + in + ":a]atrim=start=" + seconds_text(c.trim_start_s) +
                  ":duration=" + seconds_text(c.source_duration_s) + ",asetpts=PTS-STARTPTS" + tempo +
                  ",volume=" + seconds_text(c.volume) +
                  ",aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo";
        } else {
            // A clip with no audible sound gets generated silence, because the concatenation needs
            // one audio stream from every clip.
            raw = "anullsrc=r=48000:cl=stereo,atrim=duration=" + out + ",asetpts=PTS-STARTPTS";
        }
        statements.push_back(raw + "[araw" + idx + "]");

        // Padding then trimming forces the exact output length: 2.5 s of sound in a 3 s clip gains
        // 0.5 s of silence. Otherwise every later clip's sound would drift from its picture.
        std::string fitted = "[araw" + idx + "]apad=whole_dur=" + out + ",atrim=duration=" + out;
        // Sounds do not overlap at a transition: one clip fades out to its end and the next fades
        // in from its start, so the total length is unchanged.
        if (i > 0 && t[i - 1].audio_fade) fitted += ",afade=t=in:st=0:d=" + seconds_text(t[i - 1].duration_seconds);
        if (i + 1 < n && t[i].audio_fade) {
            // The fade-out ends with the clip: 3 s with a 0.5 s fade starts at 2.5 s.
            double start = std::max(c.output_duration_s - t[i].duration_seconds, 0.0);
            fitted += ",afade=t=out:st=" + seconds_text(start) + ":d=" + seconds_text(t[i].duration_seconds);
        }
        statements.push_back(fitted + "[a" + idx + "]");
    }

    std::string label = "[v0]";
    // Holds the summed output durations of the clips joined so far, which is where the next one
    // starts. For clips of 3 s and 4 s with a 0.5 s fade, the first picture was extended to 3.5 s,
    // the fade starts at 3 s and the result lasts 7 s, the same as the sound.
    double offset = n ? clips[0].output_duration_s : 0;
    for (size_t j = 1; j < n; ++j) {
        const ClipTransition& tr = t[j - 1];
        const std::string idx = int_text(int64_t(j));
        if (tr.video_crossfade) {
            statements.push_back(label + "[v" + idx +
                                 "]xfade=transition=fade:duration=" + seconds_text(tr.duration_seconds) +
                                 ":offset=" + seconds_text(offset) + "[vx" + idx + "]");
            label = "[vx" + idx + "]";
        } else {
            statements.push_back(label + "[v" + idx + "]concat=n=2:v=1:a=0[vc" + idx + "]");
            label = "[vc" + idx + "]";
        }
        offset += clips[j].output_duration_s;
    }

    statements.push_back(join_audio_labels(0, int64_t(n)) + "concat=n=" + int_text(int64_t(n)) + ":v=0:a=1[acat]");
    std::string audio_label = "[acat]";

    if (watermark_input) {
        // A fifth of the canvas width but at least 96 pixels: 1080 gives 216, 400 gives 96. The
        // height follows the image's proportions.
        int64_t wm_width = std::max<int64_t>(width / 5, 96);
        statements.push_back("[" + int_text(*watermark_input) + ":v]scale=" + int_text(wm_width) + ":-1[wm];" + label +
                             "[wm]overlay=W-w-24:H-h-24[vwm]");
        label = "[vwm]";
    }
    if (music_input) {
        double volume = std::clamp(settings.music_volume, 0.0, 2.0);
        // The command builder loops the music input endlessly, so it has to be cut to the length
        // of the video here.
        statements.push_back("[" + int_text(*music_input) + ":a]atrim=duration=" + seconds_text(total_seconds) +
                             ",asetpts=PTS-STARTPTS,aresample=48000,volume=" + seconds_text(volume) + "[bgm];" +
                             audio_label +
                             "volume=1.0[aorig];[aorig][bgm]amix=inputs=2:duration=first:"
                             "dropout_transition=2[amix]");
        audio_label = "[amix]";
    }

    RenderFilterGraph g;
    for (size_t i = 0; i < statements.size(); ++i) {
        if (i) g.filter_complex += ';';
        g.filter_complex += statements[i];
    }
    // The labels keep their brackets, as -map expects for a filter output.
    g.video_label = label;
    g.audio_label = audio_label;
    return g;
}

} // namespace vantrel::render
