/*
 * Registers one asynchronous command that reads a track path from the arguments, runs the beat
 * analysis and replies with compact JSON.
 */
#include "features/fixed_audio/beat_commands.h"

#include "features/fixed_audio/beat_analysis_service.h"

namespace vantrel {

void register_beat_mix_commands(CommandTable& t) {
    t.add("analyze_music_beats", CommandMode::Async, [](CommandContext& c) {
        const std::string input = c.args.text("inputPath");
        return reply_json(beat::write_beat_analysis_compact(beat::analyze_music_beats(input, c.st().root_dir)));
    });
}

} // namespace vantrel
