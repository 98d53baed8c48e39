// Everything the service keeps, behind one interface over either engine:
// accounts and token hashes, matches, the statistics counters (updated in the
// transaction that records a match), and each account's last lobby push.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"

namespace kvn_service {

// One finished game, from a report or from an imported log.
struct MatchRecord {
  std::optional<int> placement;
  std::string game_mode = "solo";
  std::optional<std::string> hero_card;
  std::optional<std::string> comp_slug;
  std::optional<std::uint32_t> anomaly_dbf;
  std::vector<std::string> cards;
  std::vector<std::string> trinkets_offered;
  std::vector<std::string> trinkets_picked;
  // The history's key (the game's seed, else a digest of its opening lines):
  // imported games, and reports that carry it.
  std::optional<std::string> game_key;
  std::optional<std::int64_t> account_id;
  std::string source = "report";  // "report" or "import"
};

// Games with a placement; sums give averages and rates.
struct Counter {
  std::int64_t games = 0;
  std::int64_t placement_sum = 0;
  std::int64_t firsts = 0;
  std::int64_t top4s = 0;
};

struct TrinketCounter {
  std::int64_t offered = 0;
  std::int64_t picked = 0;
  std::int64_t picked_games = 0;  // picked, in games with a placement
  std::int64_t picked_placement_sum = 0;
};

struct LobbyPush {
  std::int64_t account_id = 0;
  std::string body;  // the validated JSON body
  std::int64_t updated_at = 0;
};

constexpr int kSchemaVersion = 1;

class Storage {
 public:
  // Applies the migrations the database lacks (serialised across processes).
  explicit Storage(std::unique_ptr<Database> db);

  Engine engine() const { return db_->engine(); }
  int schema_version();

  // Records a finished game once; false when it was recorded before (same
  // game key and hero, or the same hero, placement, anomaly and cards).
  bool record_match(const MatchRecord& m);

  std::int64_t create_account(const std::string& name);
  void add_token(std::int64_t account_id, const std::string& token_hash, const std::string& name);
  std::optional<std::int64_t> account_for_token(const std::string& token_hash);
  // False when no such token was stored.
  bool revoke_token(const std::string& token_hash);
  void set_page_key(std::int64_t account_id, const std::string& key_hash);
  std::optional<std::int64_t> account_for_page_key(const std::string& key_hash);

  void put_lobby(std::int64_t account_id, const std::string& body);
  std::optional<LobbyPush> lobby(std::int64_t account_id);
  std::optional<LobbyPush> latest_lobby();

  std::map<std::string, Counter> hero_stats(const std::vector<std::string>& heroes);
  std::map<std::string, Counter> comp_stats(const std::vector<std::string>& slugs);
  std::map<std::string, Counter> comp_stats_for_hero(const std::string& hero, const std::vector<std::string>& slugs);
  // By base hero, then slug.
  std::map<std::string, std::map<std::string, Counter>> comp_stats_for_heroes(const std::vector<std::string>& heroes,
                                                                              const std::vector<std::string>& slugs);
  std::optional<Counter> card_stats(const std::string& card_id);
  std::map<std::string, TrinketCounter> trinket_stats(const std::vector<std::string>& trinkets);
  std::int64_t match_count();

 private:
  void migrate();
  std::unique_ptr<Database> db_;
};

// Key of a game's content, the same whichever way it arrives.
std::string content_key(const MatchRecord& m);

// The stored game key: the game's key and the player's (base) hero, since the
// seed is the whole lobby's and every player of it may report the game.
std::optional<std::string> player_game_key(const MatchRecord& m);

std::int64_t now_seconds();

}  // namespace kvn_service
