// How well predicted odds matched the fights that really happened.
#pragma once

#include <map>
#include <string>

#include "kvn_sim/sim.hpp"

namespace kvn_sim_check {

inline constexpr double kImpossible = 0.001;  // an actual outcome given less than this

struct Scored {
  bool modeled = false;
  double brier = 0;         // sum over win/tie/loss of (p - actual)^2
  double damage_error = 0;  // |predicted mean net damage - actual net damage|, net = dealt - taken
  bool impossible = false;
};

Scored score(const kvn_sim::Odds& odds, const std::string& outcome, int damage);

struct Summary {
  int fights = 0, modeled = 0, impossible = 0;
  double brier_sum = 0, damage_error_sum = 0;
  void add(const Scored& s);
  double coverage() const { return fights ? static_cast<double>(modeled) / fights : 0; }
  double brier() const { return modeled ? brier_sum / modeled : 0; }
  double damage_mae() const { return modeled ? damage_error_sum / modeled : 0; }
};

}  // namespace kvn_sim_check
