/*
 * Builds ffmpeg arguments and a filter graph for joining a list of inputs, without running the
 * render. The graph grows as a list of text pieces: one picture and one sound chain per input,
 * then the joins, then the optional watermark and music. Two variables, video and audio, hold the
 * label of the latest result, so each optional stage reads the current label and replaces it.
 * Whatever they hold at the end is what gets mapped to the output.
 */
#include "features/render/render_argument_plan.h"

#include <charconv>

#include "features/render/render_graph.h"
#include "features/render/render_plan.h"
#include "sidecar/encoders.h"

namespace vantrel::render {

// Fixed notation writes out all the zeros of very large or very small doubles, more than 300
// characters at the extremes, hence the large buffer.
std::string shortest_decimal(double value) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

records::RenderArgumentPlan argument_plan_for(const records::AdvancedRenderRequest& q,
                                              const std::vector<std::string>& encoders) {
    const std::string encoder = pick_video_encoder(encoders, q.prefer_hardware);
    const int64_t n = int64_t(q.inputs.size());
    const std::string w = std::to_string(q.target_width), h = std::to_string(q.target_height);
    std::vector<std::string> pieces;
    for (int64_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        // Scaling up to cover the target and then cropping fills the frame without bars: 1920x1080
        // into 720x1280 becomes about 2276x1280, then loses its sides. Equal size, pixel shape,
        // rate and format are what concat and xfade need from their inputs.
        pieces.push_back("[" + k + ":v]scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" +
                         h + ",setsar=1,fps=" + std::to_string(q.fps) + ",format=yuv420p[v" + k + "]");
        pieces.push_back("[" + k + ":a]aresample=48000,asetpts=PTS-STARTPTS[a" + k + "]");
    }
    std::string video = "[vcat]", audio = "[acat]";
    if (q.transition == "xfade" && n >= 2) {
        // Chained fades: each takes the previous result and the next input. Offsets come from the
        // index alone, so input 2 fades at 5.3 and input 3 at 7.949999999999999.
        pieces.push_back("[v0][v1]xfade=transition=fade:duration=0.35:offset=2.65[vx1]");
        for (int64_t i = 2; i < n; ++i)
            pieces.push_back("[vx" + std::to_string(i - 1) + "][v" + std::to_string(i) +
                             "]xfade=transition=fade:duration=0.35:offset=" + shortest_decimal(double(i) * 2.65) +
                             "[vx" + std::to_string(i) + "]");
        video = "[vx" + std::to_string(n - 1) + "]";
    } else {
        // A single input also comes this way, even when xfade is asked for, because a fade needs
        // two.
        pieces.push_back(join_video_labels(0, n) + "concat=n=" + std::to_string(n) + ":v=1:a=0[vcat]");
    }
    if (q.audio_transition == "acrossfade" && n >= 2) {
        pieces.push_back("[a0][a1]acrossfade=d=0.35[ax1]");
        for (int64_t i = 2; i < n; ++i)
            pieces.push_back("[ax" + std::to_string(i - 1) + "][a" + std::to_string(i) + "]acrossfade=d=0.35[ax" +
                             std::to_string(i) + "]");
        audio = "[ax" + std::to_string(n - 1) + "]";
    } else {
        pieces.push_back(join_audio_labels(0, n) + "concat=n=" + std::to_string(n) + ":v=0:a=1[acat]");
    }
    if (q.watermark_path) {
        // The image is loaded inside the graph by movie, not by another -i, so the input numbers
        // used above stay equal to positions in q.inputs.
        pieces.push_back("movie='" + escape_filter_value(*q.watermark_path) + "',scale=iw*0.24:-1[wm];" + video +
                         "[wm]overlay=W-w-32:H-h-32[vwm]");
        video = "[vwm]";
    }
    if (q.music_path) {
        // duration=first ends the mix with the joined sound, however long the music is.
        pieces.push_back(audio + "volume=1.0[aorig];amovie='" + escape_filter_value(*q.music_path) +
                         "',aresample=48000,volume=0.35[bgm];[aorig][bgm]amix=inputs=2:duration=first:"
                         "dropout_transition=2[amix]");
        audio = "[amix]";
    }

    records::RenderArgumentPlan plan;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) plan.filter_complex += ';';
        plan.filter_complex += pieces[i];
    }
    // The order must match the numbers in the labels: input k of the list is [k:v] and [k:a].
    for (const std::string& input : q.inputs) plan.args.insert(plan.args.end(), {"-i", input});
    // No output path is appended; the plan describes a command and does not name a file to write.
    plan.args.insert(plan.args.end(), {"-filter_complex", plan.filter_complex, "-map", video, "-map", audio, "-c:v",
                                       encoder, "-c:a", "aac", "-pix_fmt", "yuv420p"});
    plan.selected_video_encoder = encoder;
    plan.uses_hardware_encoder = encoder != kSoftwareEncoder;
    return plan;
}

records::RenderArgumentPlan build_render_argument_plan(const std::filesystem::path& root,
                                                       const records::AdvancedRenderRequest& request) {
    return argument_plan_for(request, sidecar::list_h264_encoders(root));
}

} // namespace vantrel::render
