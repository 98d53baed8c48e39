// kvn-service catalogue build: card facts from real game logs.
#include <kvn_parser/card_facts.hpp>
#include <kvn_parser/parser.hpp>

#include <iostream>
#include <set>

#include "catalogue.hpp"
#include "cli.hpp"
#include "import.hpp"
#include "log_files.hpp"

namespace kvn_service {

namespace {

std::string race_key(const std::string& race) {
  if (race == "PET") return "beast";  // the game's older name for beasts
  std::string out;
  for (char c : race) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string type_of(const std::string& card_type) {
  if (card_type == "MINION") return "minion";
  if (card_type == "HERO") return "hero";
  if (card_type == "BATTLEGROUND_ANOMALY") return "anomaly";
  if (card_type == "BATTLEGROUND_TRINKET") return "trinket";
  if (card_type == "BATTLEGROUND_SPELL") return "spell";
  return "";
}

}  // namespace

Catalogue build_catalogue(const std::vector<std::filesystem::path>& files, std::vector<std::string>& errors) {
  kvn_parser::CardFactCollector facts;
  std::set<std::string> shop;
  for (const auto& file : files) {
    kvn_parser::Parser parser;
    bool ok = for_each_line(file, [&](std::string_view line) {
      facts.feed_line(line);
      parser.feed_line(line);
    });
    if (!ok) errors.push_back(file.string() + ": cannot read");
    for (const auto& e : parser.events()) {
      if (auto* s = std::get_if<kvn_parser::ShopChanged>(&e)) shop.insert(s->card_ids.begin(), s->card_ids.end());
    }
  }
  Catalogue c;
  for (const auto& f : facts.facts()) {
    std::string type = type_of(f.card_type);
    if (type.empty() || !card_id_ok(f.card_id)) continue;
    CardFacts out;
    out.card_id = f.card_id;
    out.dbf_id = f.dbf_id;
    out.name = f.name.empty() ? f.card_id : f.name;
    out.type = type;
    out.tier = f.tech_level;
    if (type == "minion") {
      for (const auto& r : f.races) {
        std::string key = race_key(r);
        if (race_key_ok(key)) out.tribes.push_back(key);
      }
      if (std::find(out.tribes.begin(), out.tribes.end(), "all") != out.tribes.end()) out.tribes = {"all"};
      out.pool = shop.count(f.card_id) && f.tech_level.has_value();
    }
    c.add(std::move(out));
  }
  return c;
}

int run_catalogue_build(const std::vector<std::string>& words, std::size_t from) {
  std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
  if (args.empty()) {
    std::cerr << "kvn-service: catalogue build needs at least one log file or folder\n";
    return 2;
  }
  std::vector<std::string> errors;
  auto files = log_files(args, errors);
  Catalogue c = build_catalogue(files, errors);
  std::cout << catalogue_json(c).dump(1) << "\n";
  for (const auto& e : errors) std::cerr << "kvn-service: " << e << "\n";
  std::cerr << "kvn-service: " << c.cards.size() << " cards from " << files.size() << " logs\n";
  return errors.empty() ? 0 : 1;
}

}  // namespace kvn_service
