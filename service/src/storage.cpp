/*
 * Keeps accounts, tokens, lobby states and matches in a SQL database, with running totals derived
 * from the matches. Constructing a Storage first brings the schema up to date, so the other
 * methods can count on the tables being there. A recorded match passes duplicate checks, becomes a
 * row and then feeds the counter tables, within one transaction, so row and totals move together.
 * The statistics reads look up those totals by key instead of scanning matches. Hero keys go
 * through one reduction on both the write and the read side, which is what makes them meet. Public
 * methods lease their own connection, and the state they share is in the database.
 */
#include "storage.hpp"

#include <kvn_parser/parser.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>

#include "tokens.hpp"

namespace kvn_service {
namespace {

// NULL reads as 0; text that is not a number makes std::stoll throw.
std::int64_t to_i64(const std::optional<std::string>& v) { return v ? std::stoll(*v) : 0; }

// Each entry is one schema version; "{id}" is the engine's auto-numbered key.
// Never edit a released entry: add a new one.
const std::vector<std::vector<std::string>>& migrations() {
  // Position gives the version: entry 0 leads to version 1, and the number of entries is the
  // version this program expects. The two UNIQUE keys of matches are what record_match relies on
  // to detect a duplicate. Both may not be present: game_key can be NULL, content_key cannot.
  static const std::vector<std::vector<std::string>> m = {
      {
          "CREATE TABLE accounts (id {id}, name TEXT NOT NULL, page_key_hash TEXT UNIQUE, created_at BIGINT NOT NULL)",
          "CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, account_id BIGINT NOT NULL REFERENCES accounts(id),"
          " name TEXT NOT NULL, created_at BIGINT NOT NULL)",
          "CREATE TABLE matches (id {id}, account_id BIGINT REFERENCES accounts(id), source TEXT NOT NULL,"
          " game_key TEXT UNIQUE, content_key TEXT NOT NULL UNIQUE, placement INTEGER, game_mode TEXT NOT NULL,"
          " hero_card TEXT, comp_slug TEXT, anomaly_dbf BIGINT, cards TEXT NOT NULL, trinkets_offered TEXT NOT NULL,"
          " trinkets_picked TEXT NOT NULL, created_at BIGINT NOT NULL)",
          "CREATE TABLE hero_stats (hero_card TEXT PRIMARY KEY, games BIGINT NOT NULL, placement_sum BIGINT NOT NULL,"
          " firsts BIGINT NOT NULL, top4s BIGINT NOT NULL)",
          "CREATE TABLE comp_stats (slug TEXT PRIMARY KEY, games BIGINT NOT NULL, placement_sum BIGINT NOT NULL,"
          " firsts BIGINT NOT NULL, top4s BIGINT NOT NULL)",
          "CREATE TABLE comp_hero_stats (slug TEXT NOT NULL, hero_card TEXT NOT NULL, games BIGINT NOT NULL,"
          " placement_sum BIGINT NOT NULL, firsts BIGINT NOT NULL, top4s BIGINT NOT NULL, PRIMARY KEY (hero_card, slug))",
          "CREATE TABLE card_stats (card_id TEXT PRIMARY KEY, games BIGINT NOT NULL, placement_sum BIGINT NOT NULL)",
          "CREATE TABLE trinket_stats (card_id TEXT PRIMARY KEY, offered BIGINT NOT NULL, picked BIGINT NOT NULL,"
          " picked_games BIGINT NOT NULL, picked_placement_sum BIGINT NOT NULL)",
          "CREATE TABLE lobby_states (account_id BIGINT PRIMARY KEY REFERENCES accounts(id), body TEXT NOT NULL,"
          " updated_at BIGINT NOT NULL)",
          "CREATE INDEX lobby_states_recent ON lobby_states (updated_at)",
      },
  };
  return m;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Variants of a hero share one key. Use this for whatever is stored in or looked up from a
// hero_card statistics column, otherwise the lookup misses.
std::string hero_key(const std::string& card) { return std::string(kvn_parser::base_hero(card)); }

// in_list(3) gives "(?,?,?)". Zero gives "()", so callers return early on an empty list; the bound
// values must match the marks in number and order.
std::string in_list(std::size_t n) {
  std::string s = "(";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

// Reads four neighbouring columns from `at` on; the SELECT must list them as games, placement_sum,
// firsts, top4s.
Counter counter_of(const Row& r, std::size_t at) {
  return Counter{to_i64(r[at]), to_i64(r[at + 1]), to_i64(r[at + 2]), to_i64(r[at + 3])};
}

}  // namespace

// Wall-clock time in Unix seconds, so stored times compare across restarts and machines, unlike a
// steady clock.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Identifies a game by its content when no game key helps. The set sorts the cards and drops
// repeats, so B, A, B hashes like A, B. Account and source are left out, so the same content sent
// from two accounts is one match. Stored rows hold these hashes: changing a field, a default or
// the JSON form would make old games look new.
std::string content_key(const MatchRecord& m) {
  std::set<std::string> cards(m.cards.begin(), m.cards.end());
  nlohmann::json j = {
      {"hero", m.hero_card ? hero_key(*m.hero_card) : ""},
      {"placement", m.placement ? *m.placement : 0},
      {"anomaly", m.anomaly_dbf ? static_cast<std::int64_t>(*m.anomaly_dbf) : -1},
      {"cards", cards},
  };
  // Solo keys stay as they always were; another mode's game is another game.
  if (m.game_mode != "solo") j["mode"] = m.game_mode;
  return sha256_hex(j.dump());
}

// Players of one game share the game key, so the hero is added to let each be recorded: key G with
// base hero H becomes "G/H". Without a game key there is no player key, and the content key alone
// decides.
std::optional<std::string> player_game_key(const MatchRecord& m) {
  if (!m.game_key) return std::nullopt;
  return *m.game_key + "/" + hero_key(m.hero_card.value_or(""));
}

Storage::Storage(std::unique_ptr<Database> db) : db_(std::move(db)) { migrate(); }

void Storage::migrate() {
  // A database that refuses writes cannot be migrated, so it is usable only if its schema is
  // already exactly at the expected version; otherwise the refusal is thrown as the error.
  if (auto refused = db_->refused_writes()) {
    // Served for reading only: nothing to migrate, or nothing to be done.
    if (schema_version() != static_cast<int>(migrations().size())) throw DbError(*refused);
    return;
  }
  auto c = db_->lease();
  in_write_transaction(*c, [&] {
    // Taken before the version is read, so two processes starting together do not both see the old
    // version and run the same entries. An empty string means the engine asks for no lock
    // statement.
    if (auto lock = db_->migration_lock(); !lock.empty()) c->query(lock);
    c->query("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    auto rows = c->query("SELECT MAX(version) FROM schema_migrations");
    // MAX over an empty table still gives one row, holding NULL; that counts as version 0 and runs
    // all entries. It is read on this connection, inside the lock, not through schema_version(),
    // which leases its own.
    int have = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
    const auto& all = migrations();
    // An older program must not write to a schema it does not know.
    if (have > static_cast<int>(all.size())) {
      throw DbError("the database's schema (version " + std::to_string(have) + ") is newer than this kvn-service");
    }
    // Entry v takes the schema from version v to v + 1. At version 0 with one entry, all[0] runs
    // and version 1 is recorded; when already up to date, the loop does nothing.
    for (int v = have; v < static_cast<int>(all.size()); ++v) {
      for (const auto& sql : all[v]) c->query(replace_all(sql, "{id}", db_->id_column()));
      c->query("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)", {std::int64_t{v + 1}, now_seconds()});
    }
  });
}

// Needs the schema_migrations table to exist; 0 means it holds no version yet.
int Storage::schema_version() {
  auto c = db_->lease();
  auto rows = c->query("SELECT MAX(version) FROM schema_migrations");
  return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

// True means a new row was stored; false means the match was known already and no counter changed.
bool Storage::record_match(const MatchRecord& m) {
  auto c = db_->lease();
  const std::string key = content_key(m);
  auto opt_text = [](const std::optional<std::string>& s) -> Value { return s ? Value{*s} : Value{nullptr}; };
  const std::optional<std::string> player_key = player_game_key(m);
  return in_write_transaction(*c, [&] {
    if (m.game_key) {
      // Checked before the content key because the same player's game may come again with other
      // content, such as a placement that was missing before, and would then hash differently.
      if (!c->query("SELECT 1 FROM matches WHERE game_key = ?", {*player_key}).empty()) return false;
      // Imports before keys named the player kept the bare game key.
      for (const auto& row : c->query("SELECT hero_card FROM matches WHERE game_key = ?", {*m.game_key})) {
        // Only the same base hero makes it a duplicate; another hero under the bare key is another
        // player of that game. A missing hero compares as empty text.
        if (hero_key(row[0].value_or("")) == hero_key(m.hero_card.value_or(""))) return false;
      }
    }
    // With no conflict target, a clash on either game_key or content_key skips the insert, and
    // RETURNING then yields no row. This also catches a duplicate that the queries above could not
    // see.
    auto inserted = c->query(
        "INSERT INTO matches (account_id, source, game_key, content_key, placement, game_mode, hero_card, comp_slug,"
        " anomaly_dbf, cards, trinkets_offered, trinkets_picked, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING id",
        {m.account_id ? Value{*m.account_id} : Value{nullptr}, m.source, opt_text(player_key), key,
         m.placement ? Value{std::int64_t{*m.placement}} : Value{nullptr}, m.game_mode, opt_text(m.hero_card),
         opt_text(m.comp_slug), m.anomaly_dbf ? Value{std::int64_t{*m.anomaly_dbf}} : Value{nullptr},
         nlohmann::json(m.cards).dump(), nlohmann::json(m.trinkets_offered).dump(),
         nlohmann::json(m.trinkets_picked).dump(), now_seconds()});
    // Leaving before the counters is what keeps a repeated match from being counted twice.
    if (inserted.empty()) return false;
    // The statistics are of solo games: a Duos team's place (1-4) is on another scale.
    if (m.game_mode != "solo") return true;

    // Trinket offers count whether or not the game has a placement.
    std::set<std::string> offered(m.trinkets_offered.begin(), m.trinkets_offered.end());
    std::set<std::string> picked(m.trinkets_picked.begin(), m.trinkets_picked.end());
    // A picked trinket was also offered, even if the offered list lacks it, so picked cannot
    // exceed offered. The sets count a trinket once per game and give a fixed order of updates.
    offered.insert(picked.begin(), picked.end());
    for (const auto& t : offered) {
      // Picked in a game placed 3rd adds picked 1, picked_games 1, sum 3; picked without a
      // placement adds 1, 0, 0; only offered adds 0, 0, 0. picked_games is thus the right divisor
      // for the placement sum.
      std::int64_t was_picked = picked.count(t), with_place = was_picked && m.placement ? 1 : 0;
      std::int64_t sum = with_place ? *m.placement : 0;
      c->query(
          "INSERT INTO trinket_stats (card_id, offered, picked, picked_games, picked_placement_sum) VALUES (?, 1, ?, ?, ?)"
          " ON CONFLICT (card_id) DO UPDATE SET offered = trinket_stats.offered + 1,"
          " picked = trinket_stats.picked + excluded.picked, picked_games = trinket_stats.picked_games + excluded.picked_games,"
          " picked_placement_sum = trinket_stats.picked_placement_sum + excluded.picked_placement_sum",
          {t, was_picked, with_place, sum});
    }
    // The match and its trinkets stay recorded, but the counters below all sum placements and
    // would be skewed by a game without one.
    if (!m.placement) return true;

    // The comparisons become 0 or 1 to be added up: place 1 gives 1 and 1, place 3 gives 0 and 1,
    // place 5 gives 0 and 0.
    const std::int64_t p = *m.placement, first = p == 1, top4 = p <= 4;
    // Adds one game to a counter row, creating it if needed. `keys` and `key_values` must be in
    // the same order, and `conflict` must name the table's primary key. The three names are pasted
    // into the SQL, so pass literals only; values are bound.
    auto bump = [&](const std::string& table, const std::string& keys, const std::string& conflict,
                    std::vector<Value> key_values) {
      std::string marks;
      // Counts the key columns alone, so it must run before the three numbers are appended. One
      // key at place 3 gives VALUES (?, 1, ?, ?, ?) with key, 3, 0, 1.
      for (std::size_t i = 0; i < key_values.size(); ++i) marks += "?, ";
      key_values.insert(key_values.end(), {p, first, top4});
      c->query("INSERT INTO " + table + " (" + keys + ", games, placement_sum, firsts, top4s) VALUES (" + marks +
                   "1, ?, ?, ?) ON CONFLICT (" + conflict + ") DO UPDATE SET games = " + table + ".games + 1," +
                   " placement_sum = " + table + ".placement_sum + excluded.placement_sum, firsts = " + table +
                   ".firsts + excluded.firsts, top4s = " + table + ".top4s + excluded.top4s",
               key_values);
    };
    // An empty hero card is skipped like a missing one, so unknown heroes do not gather under a
    // blank key.
    if (m.hero_card && !m.hero_card->empty()) bump("hero_stats", "hero_card", "hero_card", {hero_key(*m.hero_card)});
    if (m.comp_slug) {
      bump("comp_stats", "slug", "slug", {*m.comp_slug});
      if (m.hero_card && !m.hero_card->empty()) {
        bump("comp_hero_stats", "hero_card, slug", "hero_card, slug", {hero_key(*m.hero_card), *m.comp_slug});
      }
    }
    // All cards of the game in one statement (distinct, in a fixed order, so
    // concurrent writers lock rows in the same order).
    const std::set<std::string> cards(m.cards.begin(), m.cards.end());
    std::vector<Value> values;
    for (const auto& card : cards) {
      values.emplace_back(card);
      values.emplace_back(p);
    }
    // `at` counts values, two per card, and a statement takes up to 64 cards, which bounds its
    // parameters. 150 cards are 300 values: `at` is 0, 128, 256 and n is 64, 64, 22. With no cards
    // nothing is sent, as VALUES needs at least one group.
    for (std::size_t at = 0; at < values.size(); at += 2 * 64) {
      std::size_t n = std::min<std::size_t>(64, (values.size() - at) / 2);
      std::string marks;
      for (std::size_t i = 0; i < n; ++i) marks += i ? ", (?, 1, ?)" : "(?, 1, ?)";
      c->query("INSERT INTO card_stats (card_id, games, placement_sum) VALUES " + marks +
                   " ON CONFLICT (card_id) DO UPDATE SET games = card_stats.games + 1,"
                   " placement_sum = card_stats.placement_sum + excluded.placement_sum",
               std::vector<Value>(values.begin() + static_cast<std::ptrdiff_t>(at),
                                  values.begin() + static_cast<std::ptrdiff_t>(at + 2 * n)));
    }
    return true;
  });
}

// The engine assigns the id and RETURNING hands it back. The page key stays NULL until
// set_page_key.
std::int64_t Storage::create_account(const std::string& name) {
  auto c = db_->lease();
  return in_write_transaction(*c, [&] {
    auto rows = c->query("INSERT INTO accounts (name, created_at) VALUES (?, ?) RETURNING id", {name, now_seconds()});
    return to_i64(rows.at(0).at(0));
  });
}

// Takes the hash, not the token. The hash is the primary key, so one token cannot belong to two
// accounts.
void Storage::add_token(std::int64_t account_id, const std::string& token_hash, const std::string& name) {
  auto c = db_->lease();
  in_write_transaction(*c, [&] {
    c->query("INSERT INTO tokens (token_hash, account_id, name, created_at) VALUES (?, ?, ?, ?)",
             {token_hash, account_id, name, now_seconds()});
  });
}

// Unknown and revoked tokens look alike here, since revoking deletes the row.
std::optional<std::int64_t> Storage::account_for_token(const std::string& token_hash) {
  auto c = db_->lease();
  auto rows = c->query("SELECT account_id FROM tokens WHERE token_hash = ?", {token_hash});
  if (rows.empty()) return std::nullopt;
  return to_i64(rows[0][0]);
}

// True if a token was removed; revoking it again gives false.
bool Storage::revoke_token(const std::string& token_hash) {
  auto c = db_->lease();
  return in_write_transaction(*c, [&] {
    return !c->query("DELETE FROM tokens WHERE token_hash = ? RETURNING account_id", {token_hash}).empty();
  });
}

// An account has one page key, so setting a new one ends the old. An unknown account id updates no
// row and is not reported.
void Storage::set_page_key(std::int64_t account_id, const std::string& key_hash) {
  auto c = db_->lease();
  in_write_transaction(*c, [&] { c->query("UPDATE accounts SET page_key_hash = ? WHERE id = ?", {key_hash, account_id}); });
}

std::optional<std::int64_t> Storage::account_for_page_key(const std::string& key_hash) {
  auto c = db_->lease();
  auto rows = c->query("SELECT id FROM accounts WHERE page_key_hash = ?", {key_hash});
  if (rows.empty()) return std::nullopt;
  return to_i64(rows[0][0]);
}

// One row per account: each push replaces the one before, and no history is kept.
void Storage::put_lobby(std::int64_t account_id, const std::string& body) {
  auto c = db_->lease();
  in_write_transaction(*c, [&] {
    c->query(
        "INSERT INTO lobby_states (account_id, body, updated_at) VALUES (?, ?, ?) ON CONFLICT (account_id)"
        " DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at",
        {account_id, body, now_seconds()});
  });
}

// Returned however old it is; the caller has updated_at to judge by.
std::optional<LobbyPush> Storage::lobby(std::int64_t account_id) {
  auto c = db_->lease();
  auto rows = c->query("SELECT account_id, body, updated_at FROM lobby_states WHERE account_id = ?", {account_id});
  if (rows.empty()) return std::nullopt;
  return LobbyPush{to_i64(rows[0][0]), rows[0][1].value_or(""), to_i64(rows[0][2])};
}

std::optional<LobbyPush> Storage::latest_lobby() {
  auto c = db_->lease();
  // Times are whole seconds, so pushes can tie; the higher account id then wins, which keeps the
  // answer stable.
  auto rows = c->query(
      "SELECT account_id, body, updated_at FROM lobby_states ORDER BY updated_at DESC, account_id DESC LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return LobbyPush{to_i64(rows[0][0]), rows[0][1].value_or(""), to_i64(rows[0][2])};
}

// Results are keyed by base hero, not by the card asked for, and heroes without games are absent.
// Two variants of one hero give a single entry.
std::map<std::string, Counter> Storage::hero_stats(const std::vector<std::string>& heroes) {
  std::map<std::string, Counter> out;
  if (heroes.empty()) return out;
  std::vector<Value> keys;
  for (const auto& h : heroes) keys.emplace_back(hero_key(h));
  auto c = db_->lease();
  for (const auto& r : c->query("SELECT hero_card, games, placement_sum, firsts, top4s FROM hero_stats WHERE hero_card IN " +
                                    in_list(keys.size()),
                                keys)) {
    out[r[0].value_or("")] = counter_of(r, 1);
  }
  return out;
}

// Slugs without recorded games are absent from the result, not zero.
std::map<std::string, Counter> Storage::comp_stats(const std::vector<std::string>& slugs) {
  std::map<std::string, Counter> out;
  if (slugs.empty()) return out;
  std::vector<Value> keys(slugs.begin(), slugs.end());
  auto c = db_->lease();
  for (const auto& r : c->query("SELECT slug, games, placement_sum, firsts, top4s FROM comp_stats WHERE slug IN " +
                                    in_list(keys.size()),
                                keys)) {
    out[r[0].value_or("")] = counter_of(r, 1);
  }
  return out;
}

std::map<std::string, Counter> Storage::comp_stats_for_hero(const std::string& hero,
                                                            const std::vector<std::string>& slugs) {
  std::map<std::string, Counter> out;
  if (slugs.empty()) return out;
  // The hero's mark comes first in the SQL, so its value does too. The list is sized by slugs, as
  // `keys` holds one more.
  std::vector<Value> keys{hero_key(hero)};
  keys.insert(keys.end(), slugs.begin(), slugs.end());
  auto c = db_->lease();
  for (const auto& r : c->query("SELECT slug, games, placement_sum, firsts, top4s FROM comp_hero_stats"
                                " WHERE hero_card = ? AND slug IN " + in_list(slugs.size()),
                                keys)) {
    out[r[0].value_or("")] = counter_of(r, 1);
  }
  return out;
}

std::map<std::string, std::map<std::string, Counter>> Storage::comp_stats_for_heroes(
    const std::vector<std::string>& heroes, const std::vector<std::string>& slugs) {
  std::map<std::string, std::map<std::string, Counter>> out;
  if (heroes.empty() || slugs.empty()) return out;
  // Heroes first, then slugs, as the marks stand: two heroes and three slugs bind five values to
  // (?,?) and (?,?,?).
  std::vector<Value> keys;
  for (const auto& h : heroes) keys.emplace_back(hero_key(h));
  keys.insert(keys.end(), slugs.begin(), slugs.end());
  auto c = db_->lease();
  for (const auto& r : c->query("SELECT hero_card, slug, games, placement_sum, firsts, top4s FROM comp_hero_stats"
                                " WHERE hero_card IN " + in_list(heroes.size()) + " AND slug IN " + in_list(slugs.size()),
                                keys)) {
    out[r[0].value_or("")][r[1].value_or("")] = counter_of(r, 2);
  }
  return out;
}

std::optional<Counter> Storage::card_stats(const std::string& card_id) {
  auto c = db_->lease();
  auto rows = c->query("SELECT games, placement_sum FROM card_stats WHERE card_id = ?", {card_id});
  if (rows.empty()) return std::nullopt;
  // card_stats keeps no firsts or top4s, so the zeros mean "not counted" here, not "none".
  return Counter{to_i64(rows[0][0]), to_i64(rows[0][1]), 0, 0};
}

std::map<std::string, TrinketCounter> Storage::trinket_stats(const std::vector<std::string>& trinkets) {
  std::map<std::string, TrinketCounter> out;
  if (trinkets.empty()) return out;
  std::vector<Value> keys(trinkets.begin(), trinkets.end());
  auto c = db_->lease();
  for (const auto& r : c->query("SELECT card_id, offered, picked, picked_games, picked_placement_sum FROM trinket_stats"
                                " WHERE card_id IN " + in_list(keys.size()),
                                keys)) {
    // The fields are filled by position, so the SELECT's column order must follow TrinketCounter.
    out[r[0].value_or("")] = TrinketCounter{to_i64(r[1]), to_i64(r[2]), to_i64(r[3]), to_i64(r[4])};
  }
  return out;
}

// Counts stored matches of all modes, with or without a placement, so it can exceed the games in
// the statistics.
std::int64_t Storage::match_count() {
  auto c = db_->lease();
  return to_i64(c->query("SELECT COUNT(*) FROM matches").at(0).at(0));
}

}  // namespace kvn_service
