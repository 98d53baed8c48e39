/*
 * Keeps the latest pair of values for each entity and, on each new value, picks the pair with the
 * largest sum among the watched entities that share the counter's name. An event results only when
 * that pair differs from the total last published, so watch must come before set for an entity to
 * count.
 */
#include "counters.hpp"

namespace kvn_parser {
namespace {

__extension__ typedef __int128 Wide;

}  // namespace

std::optional<CounterKind> counter_kind(std::string_view card_id) {
  static constexpr struct {
    std::string_view card;
    CounterKind kind;
  } table[] = {
      {"BG31_808pe", {"beetles", true}},
      {"BG_ShopBuff_Elemental", {"elemental_shop_buff", true}},
      {"BG_ShopBuff_MultiRace_Ench", {"multi_race_shop_buff", true}},
      {"BG_ShopBuff", {"shop_buff", true}},
      {"BG26_159pe", {"blood_gem", true}},
      {"BG25_011pe", {"undead_attack", false}},
  };
  for (const auto& row : table) {
    if (row.card == card_id) return row.kind;
  }
  return std::nullopt;
}

const CounterKind* Counters::watched(std::uint32_t id) const {
  const auto it = entities_.find(id);
  return it == entities_.end() ? nullptr : &it->second;
}

std::optional<CounterChanged> Counters::set(std::uint32_t id, CounterKind kind, Which which, std::int64_t value,
                                            bool in_game) {
  // A new entity starts at (0, 0), and the half not being set keeps its earlier value.
  auto& pair = values_.try_emplace(id, 0, 0).first->second;
  (which == Which::first ? pair.first : pair.second) = value;

  // Sums are taken in 128 bits: script data may sit near the 64-bit limits.
  std::optional<Pair> best;
  Wide best_sum = 0;
  for (const auto& [entity, values] : values_) {
    const auto reg = entities_.find(entity);
    if (reg == entities_.end() || reg->second.name != kind.name) continue;
    const Wide sum = static_cast<Wide>(values.first) + values.second;
    // On equal sums the larger first value wins: of (3, 5) and (5, 3), both 8, the second is
    // chosen.
    if (!best || sum > best_sum || (sum == best_sum && values.first > best->first)) {
      best = values;
      best_sum = sum;
    }
  }
  const auto chosen = best.value_or(Pair{0, 0});
  // The value itself is already stored, so it still counts at the next set within a game.
  if (!in_game) return std::nullopt;
  if (const auto it = totals_.find(kind.name); it != totals_.end() && it->second == chosen) {
    return std::nullopt;
  }
  totals_.insert_or_assign(std::string(kind.name), chosen);
  return CounterChanged{std::string(kind.name), chosen.first,
                        kind.has_health ? std::optional<std::int64_t>(chosen.second) : std::nullopt};
}

void Counters::clear() {
  entities_.clear();
  values_.clear();
  totals_.clear();
}

}  // namespace kvn_parser
