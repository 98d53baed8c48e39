// The "combat" event as the simulator reads it, and the odds as it writes them.
#include <nlohmann/json.hpp>

#include "kvn_sim/sim.hpp"

namespace kvn_sim {
namespace {

using nlohmann::json;

// Missing keys, nulls, non-numbers and a parent that is not an object all give nullopt, so callers
// never see a throw for them. A fractional number is cut to an int.
std::optional<int> optional_int(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<int>();
}

// Same tolerance as optional_int, but absence comes back as an empty string, so a caller cannot
// tell a missing id from an empty one.
std::string optional_string(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Entries may be plain id strings or objects carrying a "card_id". An object without a usable id
// still adds an empty string, while entries of other types are dropped.
std::vector<std::string> id_list(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    else if (v.is_object()) out.push_back(optional_string(v, "card_id"));
  }
  return out;
}

Minion minion_from(const json& m) {
  Minion out;
  // Id, attack and health are mandatory: at() throws when one is missing, and the exception leaves
  // combat_from_json.
  out.card_id = m.at("card_id").get<std::string>();
  out.attack = m.at("attack").get<int>();
  out.health = m.at("health").get<int>();
  // value() falls back only when the key is absent; a null or other non-boolean here throws.
  out.golden = m.value("golden", false);
  out.tier = optional_int(m, "tier");
  for (const auto& k : m.value("keywords", json::array())) {
    const auto kw = k.get<std::string>();
    // Keywords not in this chain are ignored, so a new one has no effect until it is added here.
    if (kw == "taunt") out.taunt = true;
    else if (kw == "divine_shield") out.divine_shield = true;
    else if (kw == "reborn") out.reborn = true;
    else if (kw == "windfury") out.windfury = true;
    else if (kw == "mega_windfury") out.mega_windfury = true;
    else if (kw == "venomous") out.venomous = true;
    else if (kw == "poisonous") out.poisonous = true;
    else if (kw == "stealth") out.stealth = true;
    else if (kw == "cleave") out.cleave = true;
    else if (kw == "deathrattle") out.deathrattle = true;
  }
  return out;
}

// The hero's health counts its armour: both go before the hero dies.
void hero_from(const json& hero, Side& side) {
  if (!hero.is_object()) return;
  // An empty id must not erase a hero that was set before this call.
  if (auto id = optional_string(hero, "card_id"); !id.empty()) side.hero = id;
  side.tier = optional_int(hero, "tier");
  // Health 30 with armor 5 gives 35. Without a health number the armor is ignored and side.health
  // keeps its value.
  if (auto health = optional_int(hero, "health")) side.health = *health + optional_int(hero, "armor").value_or(0);
}

void side_from(const json& event, const char* prefix, Side& side) {
  const std::string p(prefix);
  for (const auto& m : event.value(p + "_board", json::array())) side.board.push_back(minion_from(m));
  // A missing hero power becomes a null json, which optional_string turns into an empty id.
  side.hero_power = optional_string(event.value(p + "_hero_power", json()), "card_id");
  side.trinkets = id_list(event, (p + "_trinkets").c_str());
  side.quest_rewards = id_list(event, (p + "_quest_rewards").c_str());
  for (const auto& m : event.value(p + "_hand", json::array())) side.hand.push_back(minion_from(m));
  side.teammate_waiting = event.value(p + "_teammate_waiting", false);
}

nlohmann::ordered_json spread_json(const DamageSpread& s) {
  return nlohmann::ordered_json {{"mean", s.mean}, {"p10", s.p10}, {"p90", s.p90}};
}

}  // namespace

Combat combat_from_json(const json& event) {
  Combat c;
  c.round = event.value("round", 0);
  side_from(event, "player", c.player);
  side_from(event, "opponent", c.opponent);
  // This goes before hero_from, so a card_id inside the "opponent" object wins and "opponent_hero"
  // remains as the fallback.
  c.opponent.hero = optional_string(event, "opponent_hero");
  hero_from(event.value("player_hero", json()), c.player);
  hero_from(event.value("opponent", json()), c.opponent);
  c.anomaly = optional_string(event, "anomaly");
  c.damage_cap = optional_int(event, "damage_cap");
  // side_from reads a missing waiting flag as false. This keeps "not waiting" apart from "not
  // reported" when the event has a "fighter" key.
  c.teammates_unknown = event.contains("fighter") && !event.contains("player_teammate_waiting");
  return c;
}

nlohmann::ordered_json odds_to_json(const Odds& o) {
  nlohmann::ordered_json out = {{"win", o.win},
              {"tie", o.tie},
              {"loss", o.loss},
              {"damage_dealt", spread_json(o.damage_dealt)},
              {"damage_taken", spread_json(o.damage_taken)},
              {"runs", o.runs},
              {"modeled", o.modeled},
              {"unmodeled", o.unmodeled},
              {"ms", o.ms}};
  // The optional results are written only when they hold a value, so a reader must treat a missing
  // key as not computed rather than as zero.
  if (o.lethal_dealt) out["lethal_dealt"] = *o.lethal_dealt;
  if (o.lethal_taken) out["lethal_taken"] = *o.lethal_taken;
  if (o.cancelled) out["cancelled"] = true;
  return out;
}

}  // namespace kvn_sim
