#include "board/tags.hpp"

#include <limits>

namespace kvn_parser::board {
namespace {

// Keys of tags without a slot: numeric tags keep their number, named ones get
// keys above every number the game uses.
constexpr std::uint32_t kFirstNamedKey = 1u << 24;

}  // namespace

TagTable::TagTable() {
  static constexpr std::string_view names[] = {
      "CONTROLLER",  "ZONE",         "ZONE_POSITION",
      "CARDTYPE",    "ATK",          "HEALTH",
      "DAMAGE",      "ARMOR",        "PREMIUM",
      "TAUNT",       "DIVINE_SHIELD", "REBORN",
      "WINDFURY",    "VENOMOUS",     "POISONOUS",
      "STEALTH",     "CLEAVE",       "DEATHRATTLE",
      "HERO_ENTITY", "PLAYER_ID",    "TURN",
      "BOARD_VISUAL_STATE", "PLAYER_TECH_LEVEL", "PLAYER_LEADERBOARD_PLACE",
      "PLAYER_TRIPLES", "NEXT_OPPONENT_PLAYER_ID", "EXHAUSTED",
      "CARDRACE",    "IS_BACON_POOL_MINION", "BACON_DUO_TEAM_ID",
      "LINKED_ENTITY",
  };
  static_assert(std::size(names) == kTagSlots);
  for (std::size_t i = 0; i < kTagSlots; ++i) slots_.emplace(std::string(names[i]), static_cast<int>(i));

  static constexpr std::string_view words[] = {
      "PLAY",   "HAND",     "SETASIDE",   "GRAVEYARD",
      "REMOVEDFROMGAME", "HERO", "MINION", "HERO_POWER",
      "BATTLEGROUND_TRINKET", "BATTLEGROUND_QUEST_REWARD", "BATTLEGROUND_ANOMALY",
      "PLAYER", "GAME", "INVALID", "ALL",
  };
  static_assert(std::size(words) == word(Word::first_free) - word(Word::play));
  for (const auto w : words) value(w);
}

int TagTable::slot(std::string_view name, std::uint32_t& key) {
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
    std::uint64_t n = 0;
    for (const char c : name) {
      if (c < '0' || c > '9' || n >= kFirstNamedKey) {
        n = kFirstNamedKey - 1;  // not a plain tag number: one shared key
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    key = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kFirstNamedKey - 1));
    return -1;
  }
  if (const auto it = slots_.find(name); it != slots_.end()) return it->second;
  auto it = other_.find(name);
  if (it == other_.end()) {
    it = other_.emplace(std::string(name), kFirstNamedKey + static_cast<std::uint32_t>(other_.size())).first;
  }
  key = it->second;
  return -1;
}

std::int64_t TagTable::value(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (!digits.empty() && digits.size() <= 18) {
    std::int64_t n = 0;
    bool numeric = true;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        numeric = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (numeric) return negative ? -n : n;
  }
  if (const auto it = words_.find(text); it != words_.end()) return it->second;
  const std::int64_t id = word(Word::play) + static_cast<std::int64_t>(word_texts_.size());
  words_.emplace(std::string(text), id);
  word_texts_.emplace_back(text);
  return id;
}

std::string_view TagTable::word_text(std::int64_t value) const {
  const std::int64_t i = value - word(Word::play);
  if (i < 0 || i >= static_cast<std::int64_t>(word_texts_.size())) return {};
  return word_texts_[static_cast<std::size_t>(i)];
}

}  // namespace kvn_parser::board
