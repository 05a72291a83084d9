/*
 * Connects two page commands to the combination service: each reads its arguments, builds a
 * database handle from the application state and replies with what the service returns.
 */
#include "features/planning/commands.h"

#include "features/planning/combination_service.h"

namespace vantrel {

using namespace combination;

void register_planning_commands(CommandTable& t) {
    t.add("calculate_combination_total", CommandMode::Sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        // The total travels as decimal text because it may be larger than a 64-bit integer.
        return reply_text(count_combinations(database_handle_for_combination(c.st()), project_id));
    });
    t.add("generate_combinations", CommandMode::Sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        int64_t count = c.args.integer("count");
        std::string seed = c.args.text("seed");
        return reply_json(write_generate_combinations_result_compact(
            generate_combination_candidates(database_handle_for_combination(c.st()), project_id, count, seed)));
    });
}

} // namespace vantrel
