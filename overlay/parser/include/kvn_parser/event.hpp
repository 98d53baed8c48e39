// Game events: the one vocabulary in which the log parser reports what happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvn_parser {

struct GameStart {
  std::optional<std::uint64_t> seed;
};
struct Anomaly {
  std::uint32_t dbf_id = 0;
};
struct HeroesOffered {
  std::vector<std::string> card_ids;
};
struct HeroPicked {
  std::string card_id;
};
struct ChoicesOffered {
  std::string kind;
  std::vector<std::string> card_ids;
};
struct ChoicesClosed {
  std::string kind;
};
struct TechLevel {
  std::uint8_t level = 0;
};
struct ShopChanged {
  std::vector<std::string> card_ids;
};
struct OwnedChanged {
  std::vector<std::string> card_ids;
};
struct CounterChanged {
  std::string kind;
  std::int64_t attack = 0;
  std::optional<std::int64_t> health;
};
struct GameOver {
  std::optional<std::uint8_t> place;
};

using Event = std::variant<GameStart, Anomaly, HeroesOffered, HeroPicked, ChoicesOffered,
                           ChoicesClosed, TechLevel, ShopChanged, OwnedChanged, CounterChanged,
                           GameOver>;

// The wire tag ("game_start", "shop_changed", ...).
std::string_view wire_tag(const Event& event);

// Compact JSON form: {"type":...,<fields in declaration order>}, absent optionals as null.
std::string to_json(const Event& event);

}  // namespace kvn_parser
