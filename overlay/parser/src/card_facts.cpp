/*
 * Reads game log lines one at a time and gathers what they reveal about each card: type, tech
 * level, races, name and dbf id. Each line is first scanned for bracketed entity mentions, then
 * either opens an entity block, adds a tag to the open one or closes it. Types, names and dbf ids
 * are counted as votes, because sightings may disagree, and facts() settles them at the end. Card
 * facts build up across games, while the entity-to-card map is emptied at each CREATE_GAME.
 */
#include "kvn_parser/card_facts.hpp"

#include <algorithm>
#include <set>

#include "log_numbers.hpp"

namespace kvn_parser {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Text after `key` up to the next blank (or the end).
std::string_view word_after(std::string_view s, std::string_view key) {
  // A missing key and an empty word both give an empty view, so callers test only for empty. With
  // no blank or bracket after the key, end is npos and substr takes the rest.
  auto at = s.find(key);
  if (at == std::string_view::npos) return {};
  s.remove_prefix(at + key.size());
  auto end = s.find_first_of(" ]");
  return s.substr(0, end);
}

}  // namespace

struct CardFactCollector::Impl {
  struct Facts {
    std::map<std::string, int> types;
    std::optional<int> tech_level;
    std::set<std::string> races;
    std::map<std::string, int> names;
    std::map<std::uint32_t, int> dbf_votes;
  };
  std::map<std::string, Facts> cards;
  std::map<std::int64_t, std::string> entity_card;  // entity id -> card id, this game

  // The open entity block.
  bool in_block = false;
  std::string block_card;
  std::optional<std::int64_t> creator;
  std::optional<std::uint32_t> creator_dbf;
  std::set<std::string> block_races;
  std::string anomaly_card;
  std::optional<std::uint32_t> anomaly_dbf;

  // Casts the creator vote here rather than in tag(), so CREATOR and CREATOR_DBID may arrive in
  // either order. The vote goes to the creating entity's card, not to the block's own card.
  void close_block() {
    if (in_block && creator && creator_dbf) {
      auto it = entity_card.find(*creator);
      if (it != entity_card.end()) cards[it->second].dbf_votes[*creator_dbf]++;
    }
    in_block = false;
    block_card.clear();
    creator.reset();
    creator_dbf.reset();
    block_races.clear();
  }

  // The anomaly's card and its dbf id come from separate tags in either order, so both setters
  // call this and the later one casts the vote. Clearing both halves keeps one pair from being
  // counted twice.
  void vote_anomaly() {
    if (!anomaly_card.empty() && anomaly_dbf) {
      cards[anomaly_card].dbf_votes[*anomaly_dbf]++;
      anomaly_card.clear();
      anomaly_dbf.reset();
    }
  }

  // "[entityName=NAME id=N zone=Z zonePos=P cardId=X player=Q]" mentions.
  void mentions(std::string_view s) {
    for (auto at = s.find("[entityName="); at != std::string_view::npos; at = s.find("[entityName=", at + 1)) {
      std::string_view rest = s.substr(at + 12);
      auto id_at = rest.find(" id=");
      auto card_at = rest.find(" cardId=");
      if (id_at == std::string_view::npos || card_at == std::string_view::npos || card_at < id_at) continue;
      // Names may contain blanks, so the name runs up to " id=" instead of ending at the first
      // blank.
      std::string_view name = rest.substr(0, id_at);
      auto id = to_i64(word_after(rest.substr(id_at), " id="));
      std::string card(word_after(rest.substr(card_at), " cardId="));
      if (!id || card.empty()) continue;
      entity_card[*id] = card;
      if (!name.empty() && name != "UNKNOWN ENTITY" && !name.starts_with("UNKNOWN ENTITY ")) {
        cards[card].names[std::string(name)]++;
      }
    }
  }

  void open_block(std::string_view s) {
    close_block();
    std::string card(word_after(s, "CardID="));
    std::optional<std::int64_t> id;
    // The id has three spellings: "Creating ID=5", a bare "Entity=5", or " id=5" inside a
    // bracketed entity, which is why a value starting with '[' is passed over.
    if (auto v = word_after(s, "Creating ID="); !v.empty()) id = to_i64(v);
    else if (auto e = word_after(s, "Entity="); !e.empty() && e.front() != '[') id = to_i64(e);
    else if (auto b = word_after(s, " id="); !b.empty()) id = to_i64(b);
    if (card.empty()) return;  // a hidden entity: its tags say nothing of a card
    in_block = true;
    block_card = card;
    if (id) entity_card[*id] = card;
    // Creates the entry, so a card is reported even if no tags follow.
    cards[card];
  }

  void tag(std::string_view name, std::string_view value) {
    if (name == "BACON_GLOBAL_ANOMALY_DBID") {
      if (auto v = to_i64(value); v && *v > 0 && *v <= 0xffffffffLL) anomaly_dbf = static_cast<std::uint32_t>(*v);
      vote_anomaly();
      return;
    }
    if (!in_block) return;
    auto& f = cards[block_card];
    if (name == "CARDTYPE") {
      f.types[std::string(value)]++;
      if (value == "BATTLEGROUND_ANOMALY") {
        anomaly_card = block_card;
        vote_anomaly();
      }
    } else if (name == "TECH_LEVEL") {
      // Values outside 1 to 7 are ignored; among valid ones the latest wins.
      if (auto v = to_i64(value); v && *v >= 1 && *v <= 7) f.tech_level = static_cast<int>(*v);
    } else if (name == "CARDRACE") {
      if (!value.empty() && value != "INVALID") f.races.insert(std::string(value));
    } else if (name == "CREATOR") {
      creator = to_i64(value);
    } else if (name == "CREATOR_DBID") {
      if (auto v = to_i64(value); v && *v > 0 && *v <= 0xffffffffLL) creator_dbf = static_cast<std::uint32_t>(*v);
    }
  }

  void feed(std::string_view line) {
    auto at = line.find("() - ");
    if (at == std::string_view::npos) return;
    std::string_view s = trim(line.substr(at + 5));
    if (s.starts_with("CREATE_GAME")) {
      // Must come before the map is cleared, since the pending creator vote looks up an entity id
      // of the game just ended.
      close_block();
      entity_card.clear();
      anomaly_card.clear();
      anomaly_dbf.reset();
      return;
    }
    mentions(s);
    if (s.starts_with("tag=")) {
      auto v = s.find(" value=");
      // For "tag=CARDTYPE value=MINION", v is 12, so the name is the 8 characters from 4 and the
      // value starts at 19.
      if (v != std::string_view::npos) tag(s.substr(4, v - 4), trim(s.substr(v + 7)));
      return;
    }
    if (s.starts_with("FULL_ENTITY - ") || s.starts_with("SHOW_ENTITY - ") || s.starts_with("CHANGE_ENTITY - ")) {
      open_block(s);
      return;
    }
    close_block();
    // The game entity's own tags arrive as TAG_CHANGE too.
    if (s.starts_with("TAG_CHANGE ") && s.find("tag=BACON_GLOBAL_ANOMALY_DBID ") != std::string_view::npos) {
      tag("BACON_GLOBAL_ANOMALY_DBID", trim(word_after(s, " value=")));
    }
  }
};

CardFactCollector::CardFactCollector() : impl_(std::make_unique<Impl>()) {}
CardFactCollector::CardFactCollector(CardFactCollector&&) noexcept = default;
CardFactCollector& CardFactCollector::operator=(CardFactCollector&&) noexcept = default;
CardFactCollector::~CardFactCollector() = default;

void CardFactCollector::feed_line(std::string_view line) { impl_->feed(line); }

std::vector<CardFact> CardFactCollector::facts() const {
  std::vector<CardFact> out;
  for (const auto& [id, f] : impl_->cards) {
    CardFact c;
    c.card_id = id;
    auto most = [](const std::map<std::string, int>& m) {
      std::string best;
      int n = 0;
      for (const auto& [k, v] : m) {
        // The strict comparison settles ties in favour of the alphabetically first key; an empty
        // map yields an empty string.
        if (v > n) best = k, n = v;
      }
      return best;
    };
    c.card_type = most(f.types);
    c.tech_level = f.tech_level;
    c.races.assign(f.races.begin(), f.races.end());
    c.name = most(f.names);
    int total = 0, top = 0;
    std::uint32_t dbf = 0;
    for (const auto& [d, v] : f.dbf_votes) {
      total += v;
      if (v > top) top = v, dbf = d;
    }
    // Needs at least 80% agreement, in integer arithmetic: votes of 4 and 1 pass (20 >= 20), 3 and
    // 1 do not (15 < 16). Otherwise dbf_id is left untouched.
    if (top > 0 && top * 5 >= total * 4) c.dbf_id = dbf;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kvn_parser
