// Card facts (catalogue.json) and comps (comps.json): operator content, read
// once at start. Formats: service/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvn_service {

struct CardFacts {
  std::string card_id;
  std::optional<std::uint32_t> dbf_id;
  std::string name;                          // a name of unknown language (older files), or the English one
  std::map<std::string, std::string> names;  // by the game's locale code, e.g. "enUS", "frFR"
  std::string type;  // "minion", "hero", "anomaly", "trinket", "spell", ...
  std::optional<int> tier;
  std::vector<std::string> tribes;  // race keys; "all" for every type
  bool pool = false;                // a minion the tavern offers
  std::string text;
};

struct Catalogue {
  std::vector<CardFacts> cards;
  std::map<std::string, std::size_t> by_id;
  std::map<std::uint32_t, std::size_t> by_dbf;

  const CardFacts* find(const std::string& card_id) const;
  const CardFacts* find_dbf(std::uint32_t dbf) const;
  void add(CardFacts c);  // later entries of one card id replace earlier ones
};

struct CompCardRef {
  std::string card_id;
  std::optional<std::uint32_t> dbf_id;  // overrides the catalogue
  std::optional<std::string> name;
  std::optional<int> tech_level;
};

struct CompTip {
  std::string tip;
  std::optional<std::string> when_to_commit;
  std::optional<std::string> author;
};

struct Comp {
  std::string slug;
  std::string name;
  std::string power_level;
  std::vector<std::string> required_tribes;
  std::vector<CompCardRef> core_cards;
  std::vector<CompCardRef> addon_cards;
  std::vector<CompTip> tips;
};

struct Comps {
  std::vector<Comp> list;
  const Comp* find(const std::string& slug) const;
};

// Throw std::runtime_error naming the file and the fault.
Catalogue load_catalogue(const std::string& path);
Catalogue parse_catalogue(const nlohmann::json& j);
nlohmann::json catalogue_json(const Catalogue& c);
Comps load_comps(const std::string& path);
Comps parse_comps(const nlohmann::json& j);

// The card's name in `locale`, else in English, else the name of unknown
// language, else its id.
const std::string& name_in(const CardFacts& f, const std::string& locale);

bool card_id_ok(const std::string& id);  // [A-Za-z0-9_]{1,64}
bool slug_ok(const std::string& slug);    // [a-z0-9][a-z0-9-]{0,63}
bool race_key_ok(const std::string& race);

}  // namespace kvn_service
