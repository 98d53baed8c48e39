/*
 * Scores one fight's predicted odds against its real result, then adds the score to running sums,
 * where a fight that was not modeled raises only the fight count.
 */
#include "accuracy.hpp"

#include <cmath>

namespace kvn_sim_check {

Scored score(const kvn_sim::Odds& odds, const std::string& outcome, int damage) {
  const double won = outcome == "win", tied = outcome == "tie", lost = outcome == "loss";
  Scored s;
  s.modeled = odds.modeled;
  // Odds of 0.7, 0.1 and 0.2 before a win give 0.09 + 0.01 + 0.04 = 0.14.
  s.brier = (odds.win - won) * (odds.win - won) + (odds.tie - tied) * (odds.tie - tied) +
            (odds.loss - lost) * (odds.loss - lost);
  const double actual_net = won ? damage : lost ? -damage : 0.0;
  s.damage_error = std::abs(odds.damage_dealt.mean - odds.damage_taken.mean - actual_net);
  const double p_actual = won ? odds.win : tied ? odds.tie : odds.loss;
  s.impossible = p_actual < kImpossible;
  return s;
}

void Summary::add(const Scored& s) {
  ++fights;
  if (!s.modeled) return;
  ++modeled;
  brier_sum += s.brier;
  damage_error_sum += s.damage_error;
  impossible += s.impossible ? 1 : 0;
}

}  // namespace kvn_sim_check
