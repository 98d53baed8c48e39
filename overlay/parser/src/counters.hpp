// The local player's counters that cards keep in their two script-data tags
// (beetles, blood gems, the tavern's buffs...). Several entities may carry
// the same counter; the one with the largest sum is the counter's value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kvn_parser/event.hpp"

namespace kvn_parser {

struct CounterKind {
  std::string_view name;
  bool has_health;
};

// The counter a card carries, if it is one of the counter cards.
std::optional<CounterKind> counter_kind(std::string_view card_id);

// Which of the two script-data tags a value came from (attack, health).
enum class Which { first, second };

class Counters {
 public:
  // From now on `id`'s script data is a counter of `kind`.
  void watch(std::uint32_t id, CounterKind kind) { entities_.insert_or_assign(id, kind); }
  // The kind `id` carries, if it is watched.
  const CounterKind* watched(std::uint32_t id) const;
  bool empty() const { return entities_.empty(); }

  // Records one of `id`'s values. Within a game, the counter's event when
  // its value changed; outside one, the total is neither kept nor published.
  std::optional<CounterChanged> set(std::uint32_t id, CounterKind kind, Which which, std::int64_t value,
                                    bool in_game);
  void clear();

 private:
  using Pair = std::pair<std::int64_t, std::int64_t>;
  std::map<std::uint32_t, CounterKind> entities_;
  std::map<std::uint32_t, Pair> values_;
  std::map<std::string, Pair, std::less<>> totals_;
};

}  // namespace kvn_parser
