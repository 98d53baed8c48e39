// One fight between two boards, played to its end with fixed-size boards and no allocation.
#pragma once

#include <array>
#include <cstdint>

#include "card_table.hpp"
#include "rng.hpp"

namespace kvn_sim {

inline constexpr int kBoardSize = 7;

struct Unit {
  std::int32_t attack = 0, health = 0, max_health = 0;
  std::uint32_t uid = 0;
  std::uint16_t card = kUnknownCard;
  std::uint16_t keywords = 0;
  std::uint16_t races = 0;
  std::uint8_t tier = 1;
  bool golden = false;
  bool poisoned = false;                  // destroyed by poison, whatever its health
  std::int16_t aura_attack = 0, aura_health = 0;  // what the auras add right now
  std::int16_t leap = 0;                  // Leapfrogger deathrattles it carries (their buff summed)
};

struct Board {
  std::array<Unit, kBoardSize> units{};
  int size = 0;
  int next = 0;  // where the search for the next attacker starts
};

struct FightSetup {
  Board boards[2];           // 0: the player, 1: the opponent
  int tavern_tier[2] = {1, 1};
  int damage_cap = 0;        // 0: none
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
