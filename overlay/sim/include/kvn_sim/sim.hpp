// Battle odds: plays a Battlegrounds fight many times and reports how it tends to end.
// Pure computation (no I/O); safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kvn_sim {

struct Minion {
  std::string card_id;
  int attack = 0;
  int health = 0;  // what is left of it: HEALTH minus DAMAGE
  bool golden = false;
  bool taunt = false, divine_shield = false, reborn = false, windfury = false,
       mega_windfury = false, venomous = false, poisonous = false, stealth = false,
       cleave = false, deathrattle = false;
  std::optional<int> tier;  // the tavern tier the game shows for it, when known
};

struct Side {
  std::vector<Minion> board;  // left to right
  std::string hero;
  std::string hero_power;
  std::vector<std::string> trinkets;
  std::vector<std::string> quest_rewards;
  std::optional<int> tier;    // tavern tier
  std::optional<int> health;  // hero health + armour before the fight
  std::vector<Minion> hand;   // minions in the hand: a few act from there in a fight
  // Duos: a teammate still to fight this round, whose board comes in if this one is
  // beaten; the beaten board then costs no health.
  bool teammate_waiting = false;
};

struct Combat {
  int round = 0;
  Side player;
  Side opponent;
  std::string anomaly;
  std::optional<int> damage_cap;  // the most a hero can lose in this fight, when the game caps it
  // A Duos fight whose event does not say which teammates are still to fight.
  bool teammates_unknown = false;
};

struct Options {
  int runs = 10000;
  std::uint64_t seed = 1;
  int threads = 1;
  const std::atomic<bool>* cancel = nullptr;  // set it to stop early
};

struct DamageSpread {
  double mean = 0, p10 = 0, p90 = 0;
};

struct Odds {
  double win = 0, tie = 0, loss = 0;
  DamageSpread damage_dealt, damage_taken;  // over every run, 0 where no damage was done
  std::optional<double> lethal_dealt;        // chance the opponent's hero dies, health known
  std::optional<double> lethal_taken;
  int runs = 0;
  bool modeled = true;
  std::vector<std::string> unmodeled;  // card, hero power, trinket ids not played as the game does
  bool cancelled = false;
  double ms = 0;
};

// Plays the fight opts.runs times. The same combat, seed and runs give the same odds
// whatever the number of threads.
Odds simulate(const Combat& combat, const Options& opts);

// Reads a "combat" event (or a corpus fight line with the same boards); unknown keys are ignored.
// Throws nlohmann::json::exception on a malformed board.
Combat combat_from_json(const nlohmann::json& event);

// {"win","tie","loss","damage_dealt":{"mean","p10","p90"},"damage_taken":{...},"runs",
//  "modeled","unmodeled":[...],"ms"} plus "lethal_dealt"/"lethal_taken" when known.
nlohmann::ordered_json odds_to_json(const Odds& odds);

}  // namespace kvn_sim
