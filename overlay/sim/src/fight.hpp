// One fight between two boards, played to its end with fixed-size boards and no allocation.
#pragma once

#include <array>
#include <cstdint>

#include "card_table.hpp"
#include "rng.hpp"

namespace kvn_sim {

inline constexpr int kBoardSize = 7;

// Plain data without initialisers, so that scratch arrays of units cost nothing to declare;
// make_unit() and value-initialisation ({}) give a clean one.
struct Unit {
  std::int32_t attack, health, max_health;
  std::uint32_t uid;
  std::uint16_t card;
  std::uint16_t keywords;
  std::uint16_t races;
  std::uint8_t tier;
  bool golden;
  bool poisoned;                          // destroyed by poison, whatever its health
  std::int16_t aura_attack, aura_health;  // what the auras add right now
  std::int16_t leap;                      // Leapfrogger deathrattles it carries (their buff summed)
};

struct Board {
  std::array<Unit, kBoardSize> units{};
  int size = 0;
  int next = 0;  // where the search for the next attacker starts
};

// Hero powers that act during the fight.
enum class HeroPower : std::uint8_t {
  kNone,
  kSwattingInsects,  // start of combat: the leftmost minion gets windfury, divine shield, taunt
  kGloryOfCombat,    // after a friendly minion kills an enemy, it gains +1 attack
  kTinker,           // mechs summoned get +3 attack
};

struct FightSetup {
  Board boards[2];           // 0: the player, 1: the opponent
  HeroPower hero_power[2] = {HeroPower::kNone, HeroPower::kNone};
  int tavern_tier[2] = {1, 1};
  int damage_cap = 0;        // 0: none
  // Duos: a beaten board whose teammate is still to fight costs its hero nothing.
  bool teammate_waiting[2] = {false, false};
};

struct FightOutcome {
  int winner = -1;  // 0 the player, 1 the opponent, -1 a tie
  int damage = 0;   // what the loser's hero takes
};

// A unit as the card prints it (golden doubles stats).
Unit make_unit(std::uint16_t card, bool golden);
// Records the aura bonuses already in a board's stats, so that they can be taken away later.
void note_auras(Board& board);

FightOutcome play_fight(const FightSetup& setup, Rng& rng);

}  // namespace kvn_sim
