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

// A minion as it stands on a board: health is what is left (HEALTH - DAMAGE);
// keywords are sorted, among taunt, divine_shield, reborn, windfury, venomous,
// poisonous, stealth, cleave and deathrattle.
struct BoardMinion {
  std::string card_id;
  std::int64_t attack = 0;
  std::int64_t health = 0;
  bool golden = false;
  std::vector<std::string> keywords;
  std::uint32_t entity_id = 0;

  bool operator==(const BoardMinion&) const = default;
};
// A hero as a fight or the lobby sees it: health left, armour, tavern tier.
struct HeroStats {
  std::string card_id;
  std::int64_t health = 0;
  std::int64_t armor = 0;
  std::uint32_t tier = 0;

  bool operator==(const HeroStats&) const = default;
};
struct HeroPowerState {
  std::string card_id;
  bool used = false;

  bool operator==(const HeroPowerState&) const = default;
};
// One side of a fight besides its minions: what a fight simulator needs.
struct FightSide {
  HeroStats hero;
  std::optional<HeroPowerState> hero_power;
  std::vector<std::string> trinkets;
  std::vector<std::string> quest_rewards;
  std::vector<BoardMinion> hand;  // the minions in the hand, by position

  bool operator==(const FightSide&) const = default;
};
// A fight starts: both boards once the fight's copies exist, before any
// start-of-combat effect. `fighter` is set in Duos games only.
struct Combat {
  std::uint32_t round = 0;
  std::string opponent_hero;
  std::vector<BoardMinion> player_board;
  std::vector<BoardMinion> opponent_board;
  std::optional<std::string> fighter;
  // Duos: whether each side (player, opponent) has a teammate still to fight
  // this round, whose board comes in if this one is beaten.
  struct TeammatesWaiting {
    bool player = false, opponent = false;
    bool operator==(const TeammatesWaiting&) const = default;
  };
  std::optional<TeammatesWaiting> teammates_waiting;
  FightSide player;
  FightSide opponent;
  std::optional<std::string> anomaly;
  std::vector<std::string> tribes;
};
// A fight is decided, from the local side: "win", "loss" or "tie".
struct CombatResult {
  std::uint32_t round = 0;
  std::string outcome;
  std::int64_t damage = 0;
  std::optional<std::string> fighter;
};
struct LobbyPlayer {
  std::uint32_t player_id = 0;
  std::string hero;
  std::int64_t health = 0;
  std::int64_t armor = 0;
  std::uint32_t tier = 0;
  std::optional<std::uint32_t> place;
  bool dead = false;
  std::uint32_t triples = 0;
  std::optional<std::uint32_t> team;  // Duos only

  bool operator==(const LobbyPlayer&) const = default;
};
// The lobby's players by player id, and who the local player fights next.
struct Lobby {
  std::vector<LobbyPlayer> players;
  std::optional<std::uint32_t> next_opponent;

  bool operator==(const Lobby&) const = default;
};

using Event = std::variant<GameStart, Anomaly, HeroesOffered, HeroPicked, ChoicesOffered,
                           ChoicesClosed, TechLevel, ShopChanged, OwnedChanged, CounterChanged,
                           GameOver, Combat, CombatResult, Lobby>;

// The events of the board tracker (fights and the lobby), as opposed to the
// recognisers' events that came before them.
bool is_board_event(const Event& event);

// The wire tag ("game_start", "shop_changed", ...).
std::string_view wire_tag(const Event& event);

// Compact JSON form: {"type":...,<fields in declaration order>}, absent optionals as null.
std::string to_json(const Event& event);

}  // namespace kvn_parser
