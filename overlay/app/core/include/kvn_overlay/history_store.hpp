// The player's own match history: one SQLite file, one row per finished game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kvn_parser/game_record.hpp>
#include <nlohmann/json.hpp>

struct sqlite3;

namespace kvn::history {

inline constexpr const char* kFileName = "history.sqlite3";
// The schema version this build writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 3;

struct StoredGame {
  kvn_parser::GameRecord record;
  std::optional<std::string> comp;  // the comp open in the comp guide at the end
};

// One connection. Not thread-safe: each thread opens its own. A database locked
// by another process is waited for (up to `kBusyWaitMs`) before a call gives up.
class Store {
 public:
  static constexpr int kBusyWaitMs = 5000;

  // Opens or creates the file and brings its schema up to date. A file that is
  // not a readable database is renamed aside ("history.sqlite3.corrupt-<time>")
  // and a new one started; `notice()` then says so. Returns null with `error`
  // set only when no database can be had at all. A `reader` neither creates
  // nor moves aside: it fails instead, leaving that to the writer.
  static std::unique_ptr<Store> open(const std::filesystem::path& file, std::string* error = nullptr,
                                     bool reader = false);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Records one game; false when its key was already recorded (the row is then
  // left as it was, but fights it did not have yet are added, so reading a log
  // again fills in the fights of games recorded before they were kept).
  // Throws std::runtime_error on a database failure.
  bool add(const kvn_parser::GameRecord& game, const std::optional<std::string>& comp = std::nullopt);
  // Every game, newest first.
  std::vector<StoredGame> games();
  int schema_version();

  // Set when the file was moved aside at open: the sentence for the user.
  const std::string& notice() const { return notice_; }

 private:
  Store(sqlite3* db, std::string notice) : db_(db), notice_(std::move(notice)) {}
  bool add_game(const kvn_parser::GameRecord& game, const std::optional<std::string>& comp);
  sqlite3* db_;
  std::string notice_;
};

// The compact line of `kvn-overlay --history --json`.
nlohmann::ordered_json history_json(const StoredGame& game);

}  // namespace kvn::history
