/*
 * Reads the card catalogue and the list of comps from JSON files into memory, and writes the
 * catalogue back as JSON. The load functions read a file, hand it to the matching parse function
 * and put the path in front of error messages. Parsing checks ids, slugs, race keys and locales,
 * and the first bad value fails the whole file with an exception. The catalogue keeps its cards in
 * one vector, with two indexes of positions into it by card id and by number.
 */
#include "catalogue.hpp"

#include <fstream>
#include <stdexcept>

#include "log_language.hpp"

namespace kvn_service {

using nlohmann::json;

// Accepts 1 to 64 ASCII letters, digits and underscores. The ranges are spelled out, so the result
// does not depend on the C locale.
bool card_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Hyphens are allowed except in first place: "a-b" and "2x" pass, "-a" and "A" do not.
bool slug_ok(const std::string& slug) {
  if (slug.empty() || slug.size() > 64 || slug[0] == '-') return false;
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool race_key_ok(const std::string& race) {
  if (race.empty() || race.size() > 32) return false;
  for (char c : race) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// The pointer refers into the `cards` vector, so a later add() may invalidate it.
const CardFacts* Catalogue::find(const std::string& card_id) const {
  auto it = by_id.find(card_id);
  return it == by_id.end() ? nullptr : &cards[it->second];
}

const CardFacts* Catalogue::find_dbf(std::uint32_t dbf) const {
  auto it = by_dbf.find(dbf);
  return it == by_dbf.end() ? nullptr : &cards[it->second];
}

// A card whose id is already known replaces the old one in the same position, so positions held by
// the indexes stay right and the last entry given wins.
void Catalogue::add(CardFacts c) {
  auto it = by_id.find(c.card_id);
  std::size_t at;
  if (it != by_id.end()) {
    at = it->second;
    // Without this, a card whose number changes would still be found under its old one.
    if (cards[at].dbf_id) by_dbf.erase(*cards[at].dbf_id);
    cards[at] = std::move(c);
  } else {
    at = cards.size();
    // The id has to be indexed before the next line moves the card away.
    by_id.emplace(c.card_id, at);
    cards.push_back(std::move(c));
  }
  if (cards[at].dbf_id) by_dbf[*cards[at].dbf_id] = at;
}

namespace {

json read_json(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": not JSON (" + e.what() + ")");
  }
}

// A missing or null key means no number. Reading through a signed 64-bit value lets negative and
// too large numbers be seen and refused before the cast; 1 to 4294967295 pass.
std::optional<std::uint32_t> dbf_of(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  auto n = j[key].get<std::int64_t>();
  if (n <= 0 || n > 0xffffffffLL) throw std::runtime_error(std::string(key) + " out of range");
  return static_cast<std::uint32_t>(n);
}

// A reference is either a bare id string or an object that may add a number, name and level. A
// name or level of the wrong type is ignored, but a bad id throws.
CompCardRef comp_card(const json& j) {
  CompCardRef r;
  if (j.is_string()) {
    r.card_id = j.get<std::string>();
  } else {
    r.card_id = j.at("card_id").get<std::string>();
    r.dbf_id = dbf_of(j, "dbf_id");
    if (j.contains("name") && j["name"].is_string()) r.name = j["name"].get<std::string>();
    if (j.contains("tech_level") && j["tech_level"].is_number_integer()) r.tech_level = j["tech_level"].get<int>();
  }
  if (!card_id_ok(r.card_id)) throw std::runtime_error("bad card id \"" + r.card_id + "\"");
  return r;
}

}  // namespace

// Tries the wanted locale, then enUS, then the plain name and last the card id, passing over empty
// names. The reference returned belongs to `f` and lives no longer than it does.
const std::string& name_in(const CardFacts& f, const std::string& locale) {
  for (const auto& l : {locale, std::string("enUS")}) {
    if (auto it = f.names.find(l); it != f.names.end() && !it->second.empty()) return it->second;
  }
  return f.name.empty() ? f.card_id : f.name;
}

Catalogue parse_catalogue(const json& j) {
  Catalogue c;
  for (const auto& e : j.at("cards")) {
    CardFacts f;
    f.card_id = e.at("card_id").get<std::string>();
    if (!card_id_ok(f.card_id)) throw std::runtime_error("bad card id \"" + f.card_id + "\"");
    f.dbf_id = dbf_of(e, "dbf_id");
    // Optional keys have defaults: the card id as name here, and below "minion" as type and not in
    // the pool.
    f.name = e.value("name", f.card_id);
    if (e.contains("names")) {
      for (const auto& [locale, name] : e["names"].items()) {
        if (!locale_ok(locale)) throw std::runtime_error("bad locale \"" + locale + "\" of " + f.card_id);
        f.names[locale] = name.get<std::string>();
      }
    }
    f.type = e.value("type", "minion");
    if (e.contains("tier") && e["tier"].is_number_integer()) f.tier = e["tier"].get<int>();
    if (e.contains("tribes")) {
      for (const auto& t : e["tribes"]) {
        auto race = t.get<std::string>();
        if (!race_key_ok(race)) throw std::runtime_error("bad race key \"" + race + "\" of " + f.card_id);
        f.tribes.push_back(race);
      }
    }
    f.pool = e.value("pool", false);
    if (e.contains("text") && e["text"].is_string()) f.text = e["text"].get<std::string>();
    c.add(std::move(f));
  }
  return c;
}

// Writes the form that parse_catalogue() reads. Tribes and pool are written for minions only, so
// other types lose them on the way through, and "name" is the enUS name if there is one.
json catalogue_json(const Catalogue& c) {
  json cards = json::array();
  for (const auto& f : c.cards) {
    json e = {{"card_id", f.card_id}, {"dbf_id", f.dbf_id ? json(*f.dbf_id) : json(nullptr)},
              {"name", name_in(f, "enUS")}, {"type", f.type}};
    if (!f.names.empty()) e["names"] = f.names;
    if (f.tier) e["tier"] = *f.tier;
    if (f.type == "minion") {
      e["tribes"] = f.tribes;
      e["pool"] = f.pool;
    }
    if (!f.text.empty()) e["text"] = f.text;
    cards.push_back(std::move(e));
  }
  return json{{"version", 1}, {"cards", std::move(cards)}};
}

Catalogue load_catalogue(const std::string& path) {
  try {
    // Two handlers are needed because the JSON library's exceptions do not derive from
    // std::runtime_error.
    return parse_catalogue(read_json(path));
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // Errors from read_json() already start with the path, so they pass on unchanged instead of
    // naming it twice.
    if (what.starts_with(path)) throw;
    throw std::runtime_error(path + ": " + what);
  }
}

Comps parse_comps(const json& j) {
  Comps out;
  for (const auto& e : j.at("comps")) {
    Comp c;
    c.slug = e.at("slug").get<std::string>();
    if (!slug_ok(c.slug)) throw std::runtime_error("bad slug \"" + c.slug + "\" (a-z, 0-9 and -)");
    // Unlike a repeated card in the catalogue, a repeated slug is an error, not a replacement.
    if (out.find(c.slug)) throw std::runtime_error("slug \"" + c.slug + "\" given twice");
    c.name = e.at("name").get<std::string>();
    c.power_level = e.value("power_level", "");
    // The key must be there, but the list may be empty, for a comp that needs no particular tribe.
    // Core cards are required in the same way; addon cards and tips may be left out.
    for (const auto& t : e.at("required_tribes")) {
      auto race = t.get<std::string>();
      if (!race_key_ok(race)) throw std::runtime_error("bad race key \"" + race + "\" in " + c.slug);
      c.required_tribes.push_back(race);
    }
    for (const auto& card : e.at("core_cards")) c.core_cards.push_back(comp_card(card));
    if (e.contains("addon_cards")) {
      for (const auto& card : e["addon_cards"]) c.addon_cards.push_back(comp_card(card));
    }
    if (e.contains("tips")) {
      for (const auto& t : e["tips"]) {
        CompTip tip;
        tip.tip = t.at("tip").get<std::string>();
        if (t.contains("when_to_commit") && t["when_to_commit"].is_string()) tip.when_to_commit = t["when_to_commit"];
        if (t.contains("author") && t["author"].is_string()) tip.author = t["author"];
        c.tips.push_back(std::move(tip));
      }
    }
    out.list.push_back(std::move(c));
  }
  return out;
}

// A linear search that returns nullptr for an unknown slug. The pointer refers into `list` and is
// valid only while that stays unchanged.
const Comp* Comps::find(const std::string& slug) const {
  for (const auto& c : list) {
    if (c.slug == slug) return &c;
  }
  return nullptr;
}

Comps load_comps(const std::string& path) {
  try {
    return parse_comps(read_json(path));
  } catch (const json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    if (what.starts_with(path)) throw;
    throw std::runtime_error(path + ": " + what);
  }
}

}  // namespace kvn_service
