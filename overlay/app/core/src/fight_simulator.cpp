#include "kvn_overlay/fight_simulator.hpp"

#include <kvn_sim/sim.hpp>
#include <nlohmann/json.hpp>

namespace kvn {

FightSimulator kvn_sim_fights(int runs) {
  return [runs](const kvn_shell::Json& combat, const std::atomic<bool>& cancelled) -> std::optional<kvn_shell::Json> {
    kvn_sim::Options options;
    options.runs = runs;
    // One thread: the other core stays with the overlay's drawing and the game.
    options.threads = 1;
    // The same boards give the same odds, so a reloaded document shows what it showed before.
    options.seed = 1;
    options.cancel = &cancelled;
    const kvn_sim::Odds odds = kvn_sim::simulate(kvn_sim::combat_from_json(nlohmann::json(combat)), options);
    if (odds.cancelled) return std::nullopt;
    return kvn_shell::Json(kvn_sim::odds_to_json(odds));
  };
}

}  // namespace kvn
