#include "kvn_parser/event.hpp"

#include <type_traits>

#include "json_write.hpp"

namespace kvn_parser {
namespace {

using namespace json;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Members of an object after its first: `first` writes no leading comma.
void member(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void put_minion(std::string& out, const BoardMinion& m) {
  member(out, "card_id", true);
  put_string(out, m.card_id);
  member(out, "attack");
  put_number(out, m.attack);
  member(out, "health");
  put_number(out, m.health);
  member(out, "golden");
  put_bool(out, m.golden);
  member(out, "keywords");
  put_list(out, m.keywords);
  member(out, "entity_id");
  put_number(out, m.entity_id);
}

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
  member(out, "card_id", true);
  put_string(out, h.card_id);
  member(out, "health");
  put_number(out, h.health);
  member(out, "armor");
  put_number(out, h.armor);
  member(out, "tier");
  put_number(out, h.tier);
  out += '}';
}

void put_hero_power(std::string& out, const std::optional<HeroPowerState>& p) {
  if (!p) {
    out += "null";
    return;
  }
  out += '{';
  member(out, "card_id", true);
  put_string(out, p->card_id);
  member(out, "used");
  put_bool(out, p->used);
  out += '}';
}

void put_combat(std::string& out, const Combat& e) {
  key(out, "round");
  put_number(out, e.round);
  key(out, "opponent_hero");
  put_string(out, e.opponent_hero);
  key(out, "player_board");
  put_board(out, e.player_board);
  key(out, "opponent_board");
  put_board(out, e.opponent_board);
  if (e.fighter) {
    key(out, "fighter");
    put_string(out, *e.fighter);
  }
  if (e.teammates_waiting) {
    key(out, "player_teammate_waiting");
    put_bool(out, e.teammates_waiting->player);
    key(out, "opponent_teammate_waiting");
    put_bool(out, e.teammates_waiting->opponent);
  }
  key(out, "player_hero");
  put_hero(out, e.player.hero);
  key(out, "opponent");
  put_hero(out, e.opponent.hero);
  key(out, "player_hero_power");
  put_hero_power(out, e.player.hero_power);
  key(out, "opponent_hero_power");
  put_hero_power(out, e.opponent.hero_power);
  key(out, "player_trinkets");
  put_list(out, e.player.trinkets);
  key(out, "opponent_trinkets");
  put_list(out, e.opponent.trinkets);
  key(out, "player_quest_rewards");
  put_list(out, e.player.quest_rewards);
  key(out, "opponent_quest_rewards");
  put_list(out, e.opponent.quest_rewards);
  key(out, "player_hand");
  put_board(out, e.player.hand);
  key(out, "opponent_hand");
  put_board(out, e.opponent.hand);
  key(out, "anomaly");
  put_optional_string(out, e.anomaly);
  key(out, "tribes");
  put_list(out, e.tribes);
}

void put_lobby(std::string& out, const Lobby& e) {
  key(out, "players");
  out += '[';
  for (std::size_t i = 0; i < e.players.size(); ++i) {
    const LobbyPlayer& p = e.players[i];
    if (i) out += ',';
    out += '{';
    member(out, "player_id", true);
    put_number(out, p.player_id);
    member(out, "hero");
    put_string(out, p.hero);
    member(out, "health");
    put_number(out, p.health);
    member(out, "armor");
    put_number(out, p.armor);
    member(out, "tier");
    put_number(out, p.tier);
    member(out, "place");
    put_optional(out, p.place);
    member(out, "dead");
    put_bool(out, p.dead);
    member(out, "triples");
    put_number(out, p.triples);
    member(out, "team");
    put_optional(out, p.team);
    out += '}';
  }
  out += ']';
  key(out, "next_opponent");
  put_optional(out, e.next_opponent);
}

}  // namespace

bool is_board_event(const Event& event) {
  return std::holds_alternative<Combat>(event) || std::holds_alternative<CombatResult>(event) ||
         std::holds_alternative<Lobby>(event);
}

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
  std::visit(Overload{
                 [&](const GameStart& e) { key(out, "seed"); put_optional(out, e.seed); },
                 [&](const Anomaly& e) { key(out, "dbf_id"); put_number(out, e.dbf_id); },
                 [&](const HeroesOffered& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const HeroPicked& e) { key(out, "card_id"); put_string(out, e.card_id); },
                 [&](const ChoicesOffered& e) {
                   key(out, "kind");
                   put_string(out, e.kind);
                   key(out, "card_ids");
                   put_list(out, e.card_ids);
                 },
                 [&](const ChoicesClosed& e) { key(out, "kind"); put_string(out, e.kind); },
                 [&](const TechLevel& e) { key(out, "level"); put_number(out, unsigned{e.level}); },
                 [&](const ShopChanged& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const OwnedChanged& e) { key(out, "card_ids"); put_list(out, e.card_ids); },
                 [&](const CounterChanged& e) {
                   key(out, "kind");
                   put_string(out, e.kind);
                   key(out, "attack");
                   put_number(out, e.attack);
                   key(out, "health");
                   put_optional(out, e.health);
                 },
                 [&](const GameOver& e) {
                   key(out, "place");
                   if (e.place) {
                     put_number(out, unsigned{*e.place});
                   } else {
                     out += "null";
                   }
                 },
                 [&](const Combat& e) { put_combat(out, e); },
                 [&](const CombatResult& e) {
                   key(out, "round");
                   put_number(out, e.round);
                   key(out, "outcome");
                   put_string(out, e.outcome);
                   key(out, "damage");
                   put_number(out, e.damage);
                   if (e.fighter) {
                     key(out, "fighter");
                     put_string(out, *e.fighter);
                   }
                 },
                 [&](const Lobby& e) { put_lobby(out, e); },
             },
             event);
  out += '}';
  return out;
}

}  // namespace kvn_parser
