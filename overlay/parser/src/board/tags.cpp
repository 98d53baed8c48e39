/*
 * Numbers tag names and value texts through two hash tables, one for names and one for words. The
 * TagTable constructor fills both first, so the fixed slots and fixed words have their numbers
 * before log text arrives. After that, slot() and value() look a text up and, on a miss, store it
 * under the next free number, so equal texts keep getting equal numbers.
 */
#include "board/tags.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "log_numbers.hpp"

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
  // Entry i must name the Tag with value i, as the assert checks just the count. CONTROLLER is
  // stored as -1, ZONE as -2.
  for (std::size_t i = 0; i < kTagSlots; ++i) tag_names_.add(names[i], -1 - static_cast<std::int64_t>(i));

  static constexpr std::string_view words[] = {
      "PLAY",   "HAND",     "SETASIDE",   "GRAVEYARD",
      "REMOVEDFROMGAME", "HERO", "MINION", "HERO_POWER",
      "BATTLEGROUND_TRINKET", "BATTLEGROUND_QUEST_REWARD", "BATTLEGROUND_ANOMALY",
      "PLAYER", "GAME", "INVALID", "ALL",
  };
  static_assert(std::size(words) == word(Word::first_free) - word(Word::play));
  // value() numbers words in call order from 2^40, so this list must follow Word: PLAY gets 2^40,
  // HAND 2^40 + 1.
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
    // The last digit can still push n past the limit: 16777216 leaves the loop whole and is cut to
    // 16777215 here.
    key = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kFirstNamedKey - 1));
    return -1;
  }
  if (const std::int64_t* n = tag_names_.find(name)) {
    // A negative number is a slot (-3 gives 2); `key` is then left unset.
    if (*n < 0) return static_cast<int>(-1 - *n);
    key = static_cast<std::uint32_t>(*n);
    return -1;
  }
  key = kFirstNamedKey + other_names_++;
  tag_names_.add(name, key);
  return -1;
}

std::int64_t TagTable::value(std::string_view text) {
  if (const auto n = to_i64(text)) return *n;
  if (const std::int64_t* n = words_.find(text)) return *n;
  const std::int64_t id = word(Word::play) + static_cast<std::int64_t>(word_texts_.size());
  words_.add(text, id);
  word_texts_.emplace_back(text);
  return id;
}

NameTable::Ends NameTable::ends_of(std::string_view text) {
  Ends e;
  e.size = text.size();
  // From 8 to 15 bytes the two loads overlap: ten bytes give 0-7 and 2-9.
  if (e.size >= 8) {
    std::memcpy(&e.head, text.data(), 8);
    std::memcpy(&e.tail, text.data() + e.size - 8, 8);
  } else if (e.size > 0) {
    std::memcpy(&e.head, text.data(), e.size);
  }
  return e;
}

// Names differ in their length, their first or their last bytes: three loads
// instead of a step for each byte.
std::uint64_t NameTable::hash(const Ends& e) {
  std::uint64_t h = (e.head ^ (e.size * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
  h ^= (e.tail + (h >> 32)) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

const std::int64_t* NameTable::find(std::string_view text) const {
  const Ends e = ends_of(text);
  // The mask needs a power-of-two cell count; probing ends because add() keeps at least half the
  // cells free.
  const std::size_t mask = cells_.size() - 1;
  for (std::size_t i = hash(e) & mask;; i = (i + 1) & mask) {
    const Cell& c = cells_[i];
    if (!c.used) return nullptr;
    // Only the middle is left to compare: bytes 8 to 11 of a 20-byte text.
    if (c.ends == e && (e.size <= 16 || std::memcmp(c.text.data() + 8, text.data() + 8, e.size - 16) == 0)) {
      return &c.number;
    }
  }
}

// Does not look for duplicates, so callers call find() first. Growing invalidates pointers find()
// returned.
void NameTable::add(std::string_view text, std::int64_t number) {
  // The 129th text doubles 256 cells to 512; re-adding the old ones recounts used_.
  if ((used_ + 1) * 2 > cells_.size()) {
    std::vector<Cell> old = std::exchange(cells_, std::vector<Cell>(cells_.size() * 2));
    used_ = 0;
    for (auto& c : old) {
      if (c.used) add(c.text, c.number);
    }
  }
  const std::size_t mask = cells_.size() - 1;
  const Ends e = ends_of(text);
  std::size_t i = hash(e) & mask;
  while (cells_[i].used) i = (i + 1) & mask;
  cells_[i] = Cell{std::string(text), e, number, true};
  ++used_;
}

std::string_view TagTable::word_text(std::int64_t value) const {
  const std::int64_t i = value - word(Word::play);
  // Plain numbers fall outside this range and give an empty view.
  if (i < 0 || i >= static_cast<std::int64_t>(word_texts_.size())) return {};
  return word_texts_[static_cast<std::size_t>(i)];
}

}  // namespace kvn_parser::board
