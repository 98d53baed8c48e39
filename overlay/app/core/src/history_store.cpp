/*
 * Keeps finished games and their fights in an SQLite database and reads them back, newest first.
 * Store::open checks and migrates the file before a Store exists, and may move a damaged one aside
 * and begin a new one. Errors inside travel as Failure with the SQLite code; open turns them into
 * a null result and a message, while the other methods let them through. Text lists are stored as
 * JSON arrays in single columns, and fights refer to their game by its key.
 */
#include "kvn_overlay/history_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "kvn_overlay/kept_aside.hpp"
#include "kvn_parser/os_error.hpp"

namespace kvn::history {
namespace {

namespace fs = std::filesystem;
using kvn_parser::GameRecord;

// Each entry brings the schema from version i to i + 1. Never edit a shipped
// entry: add a new one.
const char* const kMigrations[] = {
    // 1: the games.
    "CREATE TABLE games ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " started TEXT NOT NULL DEFAULT '',"
    " session_date TEXT NOT NULL DEFAULT '',"
    " first_timestamp TEXT NOT NULL DEFAULT '',"
    " hero TEXT NOT NULL DEFAULT '',"
    " heroes_offered TEXT NOT NULL DEFAULT '[]',"
    " anomaly_dbf INTEGER,"
    " tier INTEGER NOT NULL DEFAULT 0,"
    " turns INTEGER NOT NULL DEFAULT 0,"
    " placement INTEGER,"
    " cards TEXT NOT NULL DEFAULT '[]',"
    " recorded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));",
    // 2: trinkets, the comp open at the end, and the per-hero lookups.
    "ALTER TABLE games ADD COLUMN trinkets_offered TEXT NOT NULL DEFAULT '[]';"
    "ALTER TABLE games ADD COLUMN trinkets_picked TEXT NOT NULL DEFAULT '[]';"
    "ALTER TABLE games ADD COLUMN comp TEXT;"
    "CREATE INDEX games_hero ON games(hero);",
    // 3: the player's fights of each game.
    "CREATE TABLE fights ("
    " game TEXT NOT NULL,"
    " round INTEGER NOT NULL,"
    " opponent_hero TEXT NOT NULL DEFAULT '',"
    " outcome TEXT NOT NULL,"
    " damage INTEGER NOT NULL DEFAULT 0,"
    " health INTEGER,"
    " armor INTEGER,"
    " PRIMARY KEY (game, round)) WITHOUT ROWID;",
};
// The number of entries is the schema version, so a new migration without a raised kSchemaVersion,
// or the reverse, does not compile.
static_assert(std::size(kMigrations) == kSchemaVersion);

// Carries the SQLite result code beside the text, because Store::open decides by the code whether
// the file may be moved aside.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  int code;
};

// With a handle the message is the detailed one of the last error on it; without one just the
// general text for rc is available.
[[noreturn]] void fail(sqlite3* db, int rc, const char* doing) {
  throw Failure(rc, std::string(doing) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void exec(sqlite3* db, const char* sql) {
  if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail(db, rc, sql);
}

// Owns one prepared statement and finalizes it on destruction. Copying is deleted since two owners
// would finalize it twice. Parameters count from 1 and columns from 0, as in SQLite itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (const int rc = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); rc != SQLITE_OK) fail(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result of
  // list_text may be gone before step runs.
  void bind(int i, const std::string& text) { check(sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT)); }
  void bind(int i, std::int64_t v) { check(sqlite3_bind_int64(st_, i, v)); }
  template <class T>
  void bind(int i, const std::optional<T>& v) {
    if (v) {
      bind(i, static_cast<std::int64_t>(*v));
    } else {
      check(sqlite3_bind_null(st_, i));
    }
  }
  // Overload resolution prefers this non-template form for an optional string; the template would
  // try to cast the string to an integer.
  void bind(int i, const std::optional<std::string>& v) {
    if (v) {
      bind(i, *v);
    } else {
      check(sqlite3_bind_null(st_, i));
    }
  }
  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "step");
  }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(st_, col);
    // The text is fetched before its length, because sqlite3_column_bytes then counts the UTF-8
    // form just returned. NULL becomes an empty string, so columns where the two differ are tested
    // with null first.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
  }
  bool null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  // Ready to bind and step again.
  void reset() {
    // sqlite3_reset keeps the old bindings, so they are cleared separately and a value from the
    // previous row cannot slip into the next.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

std::string list_text(const std::vector<std::string>& items) { return nlohmann::json(items).dump(); }

// The reverse of list_text, but forgiving: parsing without exceptions turns malformed text or a
// non-array into an empty list, and items that are not strings are skipped.
std::vector<std::string> list_of(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

int user_version(sqlite3* db) {
  Statement st(db, "PRAGMA user_version");
  return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

void migrate(sqlite3* db) {
  // A cheap look without the write lock, so that opening an up-to-date database does not have to
  // wait for a writer.
  if (user_version(db) >= kSchemaVersion) return;
  // One writer migrates; another process waiting on the lock finds it done.
  exec(db, "BEGIN IMMEDIATE");
  try {
    // Read again under the lock, since another process may have migrated in the meantime. A file
    // at version 1 runs entries 1 and 2 and ends at 3; one already at 3 runs none.
    int version = user_version(db);
    for (; version < kSchemaVersion; ++version) exec(db, kMigrations[version]);
    exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Opens and checks one file; throws Failure.
sqlite3* open_checked(const fs::path& file, bool create = true) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  // SQLite can return a handle even when opening fails. Its message has to be copied before the
  // close, and the handle closed to free it.
  if (rc != SQLITE_OK) {
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw Failure(rc, "open: " + text);
  }
  try {
    sqlite3_busy_timeout(db, Store::kBusyWaitMs);
    // Keeps the result codes in their primary form, which is what unreadable compares against.
    sqlite3_extended_result_codes(db, 0);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    {
      // The inner block finalizes the statement before migrate runs. If the check throws,
      // unwinding does the same before the catch below, where sqlite3_close would refuse a
      // connection with an open statement.
      Statement check(db, "PRAGMA quick_check");
      if (!check.step() || check.text(0) != "ok") throw Failure(SQLITE_CORRUPT, "quick_check: " + check.text(0));
    }
    if (user_version(db) > kSchemaVersion) {
      // Written by a newer build: read it as far as we know it, change nothing.
      return db;
    }
    migrate(db);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

// Codes that speak of the file itself. Others, such as SQLITE_BUSY, may pass, and then the history
// must stay where it is.
bool unreadable(int code) {
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_CANTOPEN || code == SQLITE_FORMAT;
}

}  // namespace

// Returns null on failure and fills error if the caller gave one. A reader creates neither folder
// nor file and does not move a damaged database; it just reports. Otherwise a damaged file is
// renamed and a fresh one opened, with a notice for the user handed to the Store.
std::unique_ptr<Store> Store::open(const fs::path& file, std::string* error, bool reader) {
  std::error_code ec;
  if (file.has_parent_path() && !reader) fs::create_directories(file.parent_path(), ec);
  try {
    return std::unique_ptr<Store>(new Store(open_checked(file, !reader), {}));
  } catch (const Failure& f) {
    // SQLITE_CANTOPEN also arises when there is no file, for example in a folder that could not be
    // created; the existence test keeps that case out of the move below.
    if (reader || !unreadable(f.code) || !fs::exists(file, ec)) {
      if (error) *error = f.what();
      return nullptr;
    }
  }
  // Keep the unreadable file for the user, out of the way, and start afresh.
  const auto kept = keep_aside(file.filename().string(), "corrupt", [&](const std::string& name) {
    // RENAME_NOREPLACE fails with EEXIST when the name is taken, in place of overwriting a file
    // kept earlier. That is the value on which keep_aside tries its next name.
    return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (file.parent_path() / name).c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
  });
  if (!kept) {
    if (error) *error = "cannot move the unreadable history aside: " + kvn_parser::os_error(errno);
    return nullptr;
  }
  const fs::path aside = file.parent_path() / *kept;
  // The side files follow the database: h.db-wal takes the new name plus -wal. Left behind, they
  // would lie beside the new database under the names SQLite looks for.
  for (const char* side : {"-wal", "-shm"}) {
    fs::path p = file;
    p += side;
    fs::path q = aside;
    q += side;
    if (fs::exists(p, ec)) fs::rename(p, q, ec);
  }
  // Tried once more, now creating the file. A second failure is reported and nothing further is
  // moved.
  try {
    return std::unique_ptr<Store>(new Store(
        open_checked(file), "The history database could not be read; it was moved to " + aside.filename().string() +
                                " and a new history was started."));
  } catch (const Failure& f) {
    if (error) *error = f.what();
    return nullptr;
  }
}

Store::~Store() { sqlite3_close(db_); }

int Store::schema_version() { return user_version(db_); }

// Returns true if the game was new. A savepoint, unlike BEGIN, also works inside a transaction
// that is already open. ROLLBACK TO leaves the savepoint in place, so the error path releases it
// as well.
bool Store::add(const GameRecord& g, const std::optional<std::string>& comp) {
  // The game and its fights together, or neither.
  exec(db_, "SAVEPOINT add_game");
  try {
    const bool added = add_game(g, comp);
    exec(db_, "RELEASE add_game");
    return added;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK TO add_game; RELEASE add_game", nullptr, nullptr, nullptr);
    throw;
  }
}

// Must run inside the savepoint of add. A known key leaves the stored game row as it is, comp
// included, but the fights are still offered, so a game stored earlier gains the rounds it lacks.
bool Store::add_game(const GameRecord& g, const std::optional<std::string>& comp) {
  Statement st(db_,
               "INSERT INTO games (key, started, session_date, first_timestamp, hero, heroes_offered, anomaly_dbf,"
               " tier, turns, placement, cards, trinkets_offered, trinkets_picked, comp)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
               " ON CONFLICT(key) DO NOTHING");
  st.bind(1, g.key);
  st.bind(2, g.started);
  st.bind(3, g.session_date);
  st.bind(4, g.first_timestamp);
  st.bind(5, g.hero);
  st.bind(6, list_text(g.heroes_offered));
  st.bind(7, g.anomaly);
  st.bind(8, static_cast<std::int64_t>(g.tier));
  st.bind(9, static_cast<std::int64_t>(g.turns));
  st.bind(10, g.placement);
  st.bind(11, list_text(g.cards));
  st.bind(12, list_text(g.trinkets_offered));
  st.bind(13, list_text(g.trinkets_picked));
  st.bind(14, comp);
  st.step();
  // Has to be read before the fights go in, since each later INSERT replaces the count. A conflict
  // on the key gives 0 here.
  const bool added = sqlite3_changes(db_) > 0;
  Statement fight(db_,
                  "INSERT INTO fights (game, round, opponent_hero, outcome, damage, health, armor)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(game, round) DO NOTHING");
  for (const auto& f : g.fights) {
    fight.reset();
    fight.bind(1, g.key);
    fight.bind(2, static_cast<std::int64_t>(f.round));
    fight.bind(3, f.opponent_hero);
    fight.bind(4, f.outcome);
    fight.bind(5, f.damage);
    fight.bind(6, f.health);
    fight.bind(7, f.armor);
    fight.step();
  }
  return added;
}

// Reads games and fights with two queries and joins them in memory by key, which avoids one query
// per game. Equal start times are ordered by first_timestamp, then by the latest insertion.
std::vector<StoredGame> Store::games() {
  Statement st(db_,
               "SELECT key, started, session_date, first_timestamp, hero, heroes_offered, anomaly_dbf, tier, turns,"
               " placement, cards, trinkets_offered, trinkets_picked, comp FROM games"
               " ORDER BY started DESC, first_timestamp DESC, rowid DESC");
  std::vector<StoredGame> out;
  while (st.step()) {
    StoredGame s;
    GameRecord& g = s.record;
    g.key = st.text(0);
    g.started = st.text(1);
    g.session_date = st.text(2);
    g.first_timestamp = st.text(3);
    g.hero = st.text(4);
    g.heroes_offered = list_of(st.text(5));
    // NULL leaves the optional empty; read as an integer it would come back as 0 and look like a
    // real value. Placement, comp, health and armor are treated alike.
    if (!st.null(6)) g.anomaly = static_cast<std::uint32_t>(st.integer(6));
    g.tier = static_cast<std::uint8_t>(st.integer(7));
    g.turns = static_cast<std::uint32_t>(st.integer(8));
    if (!st.null(9)) g.placement = static_cast<std::uint8_t>(st.integer(9));
    g.cards = list_of(st.text(10));
    g.trinkets_offered = list_of(st.text(11));
    g.trinkets_picked = list_of(st.text(12));
    if (!st.null(13)) s.comp = st.text(13);
    // The seed has no column of its own. It is recovered from a key of digits alone, so "12345"
    // gives 12345, while a key with another character leaves the seed untouched.
    if (g.key.find_first_not_of("0123456789") == std::string::npos && !g.key.empty()) {
      g.seed = std::stoull(g.key);
    }
    out.push_back(std::move(s));
  }
  std::unordered_map<std::string, std::vector<kvn_parser::FightRecord>> fights;
  Statement f(db_,
              "SELECT game, round, opponent_hero, outcome, damage, health, armor FROM fights ORDER BY game, round");
  while (f.step()) {
    kvn_parser::FightRecord r;
    r.round = static_cast<std::uint32_t>(f.integer(1));
    r.opponent_hero = f.text(2);
    r.outcome = f.text(3);
    r.damage = f.integer(4);
    if (!f.null(5)) r.health = f.integer(5);
    if (!f.null(6)) r.armor = f.integer(6);
    // Rows arrive sorted by round within a game, so appending keeps the fights in order.
    fights[f.text(0)].push_back(std::move(r));
  }
  for (auto& s : out) {
    if (auto it = fights.find(s.record.key); it != fights.end()) s.record.fights = std::move(it->second);
  }
  return out;
}

// Builds the JSON form of one game, with the fields in the order they are set here. Absent
// optionals and an empty hero become null, so the keys are present in every object; a game without
// fights has an empty array.
nlohmann::ordered_json history_json(const StoredGame& game) {
  const GameRecord& g = game.record;
  nlohmann::ordered_json j;
  j["key"] = g.key;
  j["started"] = g.started;
  j["hero"] = g.hero.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(g.hero);
  j["placement"] = g.placement ? nlohmann::ordered_json(*g.placement) : nlohmann::ordered_json(nullptr);
  j["turns"] = g.turns;
  j["tier"] = g.tier;
  j["anomaly_dbf"] = g.anomaly ? nlohmann::ordered_json(*g.anomaly) : nlohmann::ordered_json(nullptr);
  j["heroes_offered"] = g.heroes_offered;
  j["trinkets_picked"] = g.trinkets_picked;
  j["cards"] = g.cards;
  j["fights"] = nlohmann::ordered_json::array();
  for (const auto& f : g.fights) {
    nlohmann::ordered_json fj;
    fj["round"] = f.round;
    fj["opponent_hero"] = f.opponent_hero;
    fj["outcome"] = f.outcome;
    fj["damage"] = f.damage;
    fj["health"] = f.health ? nlohmann::ordered_json(*f.health) : nlohmann::ordered_json(nullptr);
    fj["armor"] = f.armor ? nlohmann::ordered_json(*f.armor) : nlohmann::ordered_json(nullptr);
    j["fights"].push_back(std::move(fj));
  }
  return j;
}

}  // namespace kvn::history
