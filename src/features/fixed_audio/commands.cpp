/*
 * Binds the fixed audio commands to their services: each handler reads its arguments, calls one
 * service function and wraps the result as a reply. The handlers keep no state of their own; what
 * they share comes through the context.
 */
#include "features/fixed_audio/commands.h"

#include "features/fixed_audio/beat_analysis_service.h"
#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "features/fixed_audio/fixed_audio_render.h"

namespace vantrel {

void register_fixed_audio_commands(CommandTable& t) {
    t.add("probe_fixed_audio", CommandMode::Async, [](CommandContext& c) {
        const std::string input = c.args.text("inputPath");
        return reply_json(
            records::write_fixed_audio_probe_result_compact(fixed_audio::probe_fixed_audio_file(c.st(), input)));
    });
    t.add("probe_fixed_audio_inputs", CommandMode::Async, [](CommandContext& c) {
        const auto paths = c.args.text_list("inputPaths");
        // The progress id is optional, so a caller may leave it out and still get the full list of
        // results.
        const auto progress = records::progress_emitter(c.app, c.args.optional_text("progressId"));
        return reply_json(records::write_fixed_audio_probe_result_list_compact(
            fixed_audio::probe_fixed_audio_inputs(c.st(), paths, progress)));
    });
    t.add("render_fixed_audio_plan", CommandMode::Async, [](CommandContext& c) {
        const auto request = c.args.record<records::FixedAudioRenderRequest>("request");
        return reply_json(write_output_file_result(fixed_audio::run_fixed_audio_render(c.st(), request, c.app)));
    });
    // The one Sync entry here, also marked RunsAtOnce::Yes: a cancel is of use only while the job
    // it names is still going.
    t.add(
        "cancel_fixed_audio_job", CommandMode::Sync,
        [](CommandContext& c) { return reply_bool(fixed_audio::cancel_fixed_audio_job(c.st(), c.args.text("jobId"))); },
        RunsAtOnce::Yes);
    t.add("analyze_music_beats", CommandMode::Async, [](CommandContext& c) {
        const std::string input = c.args.text("inputPath");
        return reply_json(beat::write_beat_analysis_compact(beat::analyze_music_beats(input, c.st().root_dir)));
    });
}

} // namespace vantrel
