// Card facts as the log states them: from FULL_ENTITY / SHOW_ENTITY /
// CHANGE_ENTITY blocks and entity mentions, per card id: type, tavern tier,
// races, the name the log gives, and the dbf id where the log reveals it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser {

struct CardFact {
  std::string card_id;
  std::string card_type;              // the log's CARDTYPE, e.g. "MINION", "HERO", "BATTLEGROUND_ANOMALY"
  std::optional<int> tech_level;      // TECH_LEVEL
  std::vector<std::string> races;     // CARDRACE values, e.g. "MECHANICAL", "ALL"
  std::string name;                   // the most frequent entityName
  std::optional<std::uint32_t> dbf_id;
};

// The dbf id of a card is taken from CREATOR_DBID of entities whose CREATOR is
// an entity of that card, and for anomalies from the game's
// BACON_GLOBAL_ANOMALY_DBID; only when at least 80 % of the sightings agree.
class CardFactCollector {
 public:
  CardFactCollector();
  CardFactCollector(CardFactCollector&&) noexcept;
  CardFactCollector& operator=(CardFactCollector&&) noexcept;
  ~CardFactCollector();

  // One log line, terminator optional. Never fails.
  void feed_line(std::string_view line);
  // Every card seen so far, by card id.
  std::vector<CardFact> facts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvn_parser
