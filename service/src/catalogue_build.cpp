// kvn-service catalogue build: card facts from real game logs.
#include <kvn_parser/card_facts.hpp>
#include <kvn_parser/parser.hpp>

#include <iostream>
#include <map>
#include <set>

#include "catalogue.hpp"
#include "cli.hpp"
#include "import.hpp"
#include "log_files.hpp"
#include "log_language.hpp"

namespace kvn_service {

namespace {

// Lower-cases ASCII letters only, whatever the process locale, so "ALL" gives "all", the key
// build_catalogue looks for.
std::string race_key(const std::string& race) {
  if (race == "PET") return "beast";  // the game's older name for beasts
  std::string out;
  for (char c : race) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// An empty result marks a type the catalogue does not keep; build_catalogue skips such cards.
std::string type_of(const std::string& card_type) {
  if (card_type == "MINION") return "minion";
  if (card_type == "HERO") return "hero";
  if (card_type == "BATTLEGROUND_ANOMALY") return "anomaly";
  if (card_type == "BATTLEGROUND_TRINKET") return "trinket";
  if (card_type == "BATTLEGROUND_SPELL") return "spell";
  return "";
}

}  // namespace

// Feeds each log to two collectors: `facts` sees all logs and supplies type, tier and races, while
// `own` starts empty for each log so that its names can be credited to one language. A log that
// cannot be read adds an error and the build goes on.
Catalogue build_catalogue(const std::vector<CatalogueLog>& logs, std::vector<std::string>& errors) {
  kvn_parser::CardFactCollector facts;
  std::set<std::string> shop;
  // By locale, card id and name: in how many logs of that language the card
  // goes by that name. A log's own most frequent name per card counts once.
  std::map<std::string, std::map<std::string, std::map<std::string, int>>> votes;
  for (const auto& log : logs) {
    kvn_parser::Parser parser;
    kvn_parser::CardFactCollector own;
    bool ok = for_each_line(log.file, [&](std::string_view line) {
      facts.feed_line(line);
      own.feed_line(line);
      parser.feed_line(line);
    });
    if (!ok) errors.push_back(log.file.string() + ": cannot read");
    for (const auto& e : parser.events()) {
      if (auto* s = std::get_if<kvn_parser::ShopChanged>(&e)) shop.insert(s->card_ids.begin(), s->card_ids.end());
    }
    const auto own_facts = own.facts();
    std::vector<std::string> names;
    for (const auto& f : own_facts) {
      if (!f.name.empty()) names.push_back(f.name);
    }
    // The guess needs all the log's names at once, hence one pass to gather them and a second to
    // cast the votes.
    const std::string locale = log.locale.empty() ? language_of(names) : log.locale;
    for (const auto& f : own_facts) {
      if (!f.name.empty()) ++votes[locale][f.card_id][f.name];
    }
  }
  Catalogue c;
  for (const auto& f : facts.facts()) {
    std::string type = type_of(f.card_type);
    if (type.empty() || !card_id_ok(f.card_id)) continue;
    CardFacts out;
    out.card_id = f.card_id;
    out.dbf_id = f.dbf_id;
    for (const auto& [locale, cards] : votes) {
      auto it = cards.find(f.card_id);
      if (it == cards.end()) continue;
      int most = 0;
      for (const auto& [name, n] : it->second) {
        // A name needs strictly more votes to win, so a tie keeps the one that sorts first: with
        // "A" 2 and "B" 2, "A" stays. The comma puts both assignments under the if.
        if (n > most) out.names[locale] = name, most = n;
      }
    }
    // Never left empty: a card without a name goes by its id.
    out.name = f.name.empty() ? f.card_id : f.name;
    out.type = type;
    out.tier = f.tech_level;
    if (type == "minion") {
      for (const auto& r : f.races) {
        std::string key = race_key(r);
        if (race_key_ok(key)) out.tribes.push_back(key);
      }
      // Races beside "all" add nothing: {"beast", "all"} becomes {"all"}.
      if (std::find(out.tribes.begin(), out.tribes.end(), "all") != out.tribes.end()) out.tribes = {"all"};
      out.pool = shop.count(f.card_id) && f.tech_level.has_value();
    }
    c.add(std::move(out));
  }
  return c;
}

// Prints only the JSON to standard output; messages go to standard error. Returns 2 for bad
// arguments before anything is built, 1 when there were errors though the catalogue is still
// printed, else 0.
int run_catalogue_build(const std::vector<std::string>& words, std::size_t from) {
  // "--locale LOC" names the language of the logs after it, "--locale auto"
  // lets the logs' names tell it again.
  std::vector<CatalogueLog> logs;
  std::vector<std::string> errors;
  std::string locale;
  std::size_t files = 0;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == "--locale") {
      if (i + 1 >= words.size() || (words[i + 1] != "auto" && !locale_ok(words[i + 1]))) {
        std::cerr << "kvn-service: --locale needs a locale code such as enUS, or auto\n";
        return 2;
      }
      // The condition runs first, so the second words[i] is already the word after the flag. An
      // empty locale makes build_catalogue guess the language.
      locale = words[++i] == "auto" ? "" : words[i];
      continue;
    }
    for (auto& file : log_files({words[i]}, errors)) logs.push_back({std::move(file), locale});
    // Counts arguments, not logs found.
    ++files;
  }
  if (files == 0) {
    std::cerr << "kvn-service: catalogue build needs at least one log file or folder\n";
    return 2;
  }
  Catalogue c = build_catalogue(logs, errors);
  std::cout << catalogue_json(c).dump(1) << "\n";
  for (const auto& e : errors) std::cerr << "kvn-service: " << e << "\n";
  std::cerr << "kvn-service: " << c.cards.size() << " cards from " << logs.size() << " logs\n";
  return errors.empty() ? 0 : 1;
}

}  // namespace kvn_service
