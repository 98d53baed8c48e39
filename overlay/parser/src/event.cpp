/*
 * Turns an event into one JSON object: to_json writes the type tag, then visits the variant so
 * that each kind appends its own fields to the same string. The larger kinds go through the put_
 * helpers, some of which write a complete value with its brackets, while others only add fields to
 * an object the caller has opened.
 */
#include "kvn_parser/event.hpp"

#include <type_traits>

#include "json_write.hpp"

namespace kvn_parser {
namespace {

using namespace json;

// Merges several lambdas into one callable, so that std::visit picks the lambda by the event's
// type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Writes the fields without braces: put_board supplies them. It must come first in its object,
// since it starts with first_field.
void put_minion(std::string& out, const BoardMinion& m) {
  first_field(out, "card_id", m.card_id);
  field(out, "attack", m.attack);
  field(out, "health", m.health);
  field(out, "golden", m.golden);
  field(out, "keywords", m.keywords);
  field(out, "entity_id", m.entity_id);
}

// The comma goes before every element but the first, so an empty board gives [] and two minions
// give [{...},{...}].
void put_board(std::string& out, const std::vector<BoardMinion>& board) {
  out += '[';
  for (std::size_t i = 0; i < board.size(); ++i) {
    if (i) out += ',';
    out += '{';
    put_minion(out, board[i]);
    out += '}';
  }
  out += ']';
}

void put_hero(std::string& out, const HeroStats& h) {
  out += '{';
  first_field(out, "card_id", h.card_id);
  field(out, "health", h.health);
  field(out, "armor", h.armor);
  field(out, "tier", h.tier);
  out += '}';
}

// An absent hero power is written as null, so the key that the caller has just put out always gets
// a value.
void put_hero_power(std::string& out, const std::optional<HeroPowerState>& p) {
  if (!p) {
    out += "null";
    return;
  }
  out += '{';
  first_field(out, "card_id", p->card_id);
  field(out, "used", p->used);
  out += '}';
}

// Adds to the object that to_json has opened and tagged, hence field from the start and no braces.
// The fighter and the waiting teammates are left out altogether when absent, unlike the hero
// powers, whose keys stay with null.
void put_combat(std::string& out, const Combat& e) {
  field(out, "round", e.round);
  field(out, "opponent_hero", e.opponent_hero);
  key(out, "player_board");
  put_board(out, e.player_board);
  key(out, "opponent_board");
  put_board(out, e.opponent_board);
  if (e.fighter) {
    field(out, "fighter", *e.fighter);
  }
  if (e.teammates_waiting) {
    field(out, "player_teammate_waiting", e.teammates_waiting->player);
    field(out, "opponent_teammate_waiting", e.teammates_waiting->opponent);
  }
  key(out, "player_hero");
  put_hero(out, e.player.hero);
  key(out, "opponent");
  put_hero(out, e.opponent.hero);
  key(out, "player_hero_power");
  put_hero_power(out, e.player.hero_power);
  key(out, "opponent_hero_power");
  put_hero_power(out, e.opponent.hero_power);
  field(out, "player_trinkets", e.player.trinkets);
  field(out, "opponent_trinkets", e.opponent.trinkets);
  field(out, "player_quest_rewards", e.player.quest_rewards);
  field(out, "opponent_quest_rewards", e.opponent.quest_rewards);
  key(out, "player_hand");
  put_board(out, e.player.hand);
  key(out, "opponent_hand");
  put_board(out, e.opponent.hand);
  field(out, "anomaly", e.anomaly);
  field(out, "tribes", e.tribes);
}

// Like put_combat, continues an object already open. Players keep the order of the vector, and an
// empty lobby still gives an empty players array.
void put_lobby(std::string& out, const Lobby& e) {
  key(out, "players");
  out += '[';
  for (std::size_t i = 0; i < e.players.size(); ++i) {
    const LobbyPlayer& p = e.players[i];
    if (i) out += ',';
    out += '{';
    first_field(out, "player_id", p.player_id);
    field(out, "hero", p.hero);
    field(out, "health", p.health);
    field(out, "armor", p.armor);
    field(out, "tier", p.tier);
    field(out, "place", p.place);
    field(out, "dead", p.dead);
    field(out, "triples", p.triples);
    field(out, "team", p.team);
    out += '}';
  }
  out += ']';
  field(out, "next_opponent", e.next_opponent);
}

}  // namespace

bool is_board_event(const Event& event) {
  return std::holds_alternative<Combat>(event) || std::holds_alternative<CombatResult>(event) ||
         std::holds_alternative<Lobby>(event);
}

// The variant's index picks the tag, so this list must follow the order of the alternatives in
// Event. The assert below compares only the counts: reordering the alternatives needs the same
// reordering here.
std::string_view wire_tag(const Event& event) {
  static constexpr std::string_view tags[] = {
      "game_start",   "anomaly",       "heroes_offered", "hero_picked",
      "choices_offered", "choices_closed", "tech_level", "shop_changed",
      "owned_changed", "counter_changed", "game_over", "combat", "combat_result", "lobby"};
  static_assert(std::size(tags) == std::variant_size_v<Event>);
  return tags[event.index()];
}

std::string to_json(const Event& event) {
  std::string out = "{\"type\":";
  put_string(out, wire_tag(event));
  // There is no catch-all lambda, so an alternative added to Event does not compile until it gets
  // a case here.
  std::visit(Overload{
                 [&](const GameStart& e) { field(out, "seed", e.seed); },
                 [&](const Anomaly& e) { field(out, "dbf_id", e.dbf_id); },
                 [&](const HeroesOffered& e) { field(out, "card_ids", e.card_ids); },
                 [&](const HeroPicked& e) { field(out, "card_id", e.card_id); },
                 [&](const ChoicesOffered& e) {
                   field(out, "kind", e.kind);
                   field(out, "card_ids", e.card_ids);
                 },
                 [&](const ChoicesClosed& e) { field(out, "kind", e.kind); },
                 [&](const TechLevel& e) { field(out, "level", unsigned{e.level}); },
                 [&](const ShopChanged& e) { field(out, "card_ids", e.card_ids); },
                 [&](const OwnedChanged& e) { field(out, "card_ids", e.card_ids); },
                 [&](const CounterChanged& e) {
                   field(out, "kind", e.kind);
                   field(out, "attack", e.attack);
                   field(out, "health", e.health);
                 },
                 [&](const GameOver& e) {
                   key(out, "place");
                   if (e.place) {
                     // The braces allow only a widening conversion: a place stored in a signed or
                     // wider type would not compile here.
                     put_number(out, unsigned{*e.place});
                   } else {
                     out += "null";
                   }
                 },
                 [&](const Combat& e) { put_combat(out, e); },
                 [&](const CombatResult& e) {
                   field(out, "round", e.round);
                   field(out, "outcome", e.outcome);
                   field(out, "damage", e.damage);
                   if (e.fighter) {
                     field(out, "fighter", *e.fighter);
                   }
                 },
                 [&](const Lobby& e) { put_lobby(out, e); },
             },
             event);
  out += '}';
  return out;
}

}  // namespace kvn_parser
