// The fight simulator the overlay plays its fights with.
#pragma once

#include "kvn_overlay/fight_odds.hpp"

namespace kvn {

// kvn_sim, `runs` plays of each fight on the worker's one thread.
FightSimulator kvn_sim_fights(int runs = 10000);

}  // namespace kvn
