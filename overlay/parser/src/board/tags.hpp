// Tag names and values of the log as small numbers: the tags the board reads
// get fixed slots, every other tag (by name or by number) a key of its own;
// values that are words (ZONE=PLAY) become numbers too.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser::board {

// Tags with a fixed slot in every entity.
enum class Tag : std::uint8_t {
  controller,
  zone,
  zone_position,
  cardtype,
  atk,
  health,
  damage,
  armor,
  premium,
  taunt,
  divine_shield,
  reborn,
  windfury,
  venomous,
  poisonous,
  stealth,
  cleave,
  deathrattle,
  hero_entity,
  player_id,
  turn,
  board_visual_state,
  player_tech_level,
  player_leaderboard_place,
  player_triples,
  next_opponent_player_id,
  exhausted,
  cardrace,
  is_bacon_pool_minion,
  bacon_duo_team_id,
  linked_entity,
  count
};
inline constexpr std::size_t kTagSlots = static_cast<std::size_t>(Tag::count);

// Word values the board compares against; their numbers are fixed.
enum class Word : std::int64_t {
  play = (std::int64_t{1} << 40),
  hand,
  setaside,
  graveyard,
  removedfromgame,
  hero,
  minion,
  hero_power,
  battleground_trinket,
  battleground_quest_reward,
  battleground_anomaly,
  player,
  game,
  invalid,
  all,
  first_free,
};
inline constexpr std::int64_t word(Word w) { return static_cast<std::int64_t>(w); }

// Texts to numbers: open addressing, as a tag line costs one look-up.
class NameTable {
 public:
  // The number of `text`, or nullptr.
  const std::int64_t* find(std::string_view text) const;
  void add(std::string_view text, std::int64_t number);
  std::size_t size() const { return used_; }

 private:
  // A text's first and last eight bytes (zero-padded when shorter): with its
  // length they tell two texts of up to sixteen bytes apart without a compare.
  struct Ends {
    std::uint64_t head = 0, tail = 0;
    std::size_t size = 0;
    bool operator==(const Ends&) const = default;
  };
  struct Cell {
    std::string text;
    Ends ends;
    std::int64_t number = 0;
    bool used = false;
  };
  static Ends ends_of(std::string_view text);
  static std::uint64_t hash(const Ends& ends);
  std::vector<Cell> cells_ = std::vector<Cell>(256);
  std::size_t used_ = 0;
};

class TagTable {
 public:
  TagTable();

  // The slot of a tag name, or -1 and an other-tag key in `key`.
  int slot(std::string_view name, std::uint32_t& key);
  // A value as a number: a number as the log writes it (log_numbers.hpp) as
  // itself, anything else as a word with its own number (>= 2^40).
  std::int64_t value(std::string_view text);
  // The text of a word value; empty for plain numbers.
  std::string_view word_text(std::int64_t value) const;

 private:
  // Slots are stored as -1 - slot so that one table holds every tag name.
  NameTable tag_names_;
  std::uint32_t other_names_ = 0;
  NameTable words_;
  std::vector<std::string> word_texts_;
};

// A tag value in 32 bits, as entities keep them: plain numbers that fit as
// themselves, words just above the lowest number, and kWide for any other value
// (kept aside at its full width).
inline constexpr std::int32_t kWide = INT32_MIN;
inline constexpr std::int64_t kWords32 = std::int64_t{1} << 24;
inline constexpr std::int32_t pack_value(std::int64_t v) {
  if (v > INT32_MIN + kWords32 && v <= INT32_MAX) return static_cast<std::int32_t>(v);
  if (v >= word(Word::play) && v < word(Word::play) + kWords32) {
    return static_cast<std::int32_t>(INT32_MIN + 1 + (v - word(Word::play)));
  }
  return kWide;
}
// The value of a packed one other than kWide.
inline constexpr std::int64_t unpack_value(std::int32_t v) {
  if (v > INT32_MIN + kWords32) return v;
  return word(Word::play) + (std::int64_t{v} - (INT32_MIN + 1));
}

}  // namespace kvn_parser::board
