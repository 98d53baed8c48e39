// Finished Battlegrounds games of a log, as records for the player's history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser {

// One of the player's fights, once the game decided it.
struct FightRecord {
  std::uint32_t round = 0;
  std::string opponent_hero;
  std::string outcome;  // "win", "loss" or "tie"
  std::int64_t damage = 0;
  // The player's hero as the fight began, when the log showed it.
  std::optional<std::int64_t> health;
  std::optional<std::int64_t> armor;

  bool operator==(const FightRecord&) const = default;
};

struct GameRecord {
  // Stable across re-reads of the same log: the game's seed in decimal when the
  // log gives one, else "h" and 16 hex digits of a digest of its opening lines.
  std::string key;
  std::optional<std::uint64_t> seed;
  std::string session_date;     // "2021-12-01" from the session folder, or empty
  std::string first_timestamp;  // time of the game's first line, as the log writes it
  // "2021-12-01T13:54:29" when the session date is known (a game that starts
  // after midnight gets the next day), else empty.
  std::string started;
  std::vector<std::string> heroes_offered;
  std::string hero;  // the pick; empty when none was read
  std::optional<std::uint32_t> anomaly;
  std::uint8_t tier = 0;     // highest tavern tier of the player's hero
  std::uint32_t turns = 0;   // rounds (a round is a recruit and a combat turn)
  std::optional<std::uint8_t> placement;
  std::vector<std::string> trinkets_offered;  // every offered trinket, first offer first
  std::vector<std::string> trinkets_picked;
  std::vector<std::string> cards;  // tavern cards seen, in order of first sight
  std::vector<FightRecord> fights;  // the player's decided fights, by round

  bool operator==(const GameRecord&) const = default;
};

// Follows one log, line by line, and hands out each Battlegrounds game once its
// game over has been read. A game whose end is missing gives no record; games
// that are not Battlegrounds give none either. Not thread-safe, movable.
class GameRecorder {
 public:
  explicit GameRecorder(std::string session_date = {});
  GameRecorder(GameRecorder&&) noexcept;
  GameRecorder& operator=(GameRecorder&&) noexcept;
  ~GameRecorder();

  // One line as read from the log, terminator included.
  void feed_line(std::string_view line);
  // The records finished since the last call, in log order.
  std::vector<GameRecord> take_finished();
  // How many times the log's clock passed midnight so far.
  int days_passed() const;
  // "HH:MM:SS" of the latest line that had a time; empty before one.
  const std::string& last_time() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "YYYY-MM-DD" from a session folder name such as "Hearthstone_2021_12_01_13_54_12"
// (the log's parent folder), else from a date in the file's own name
// ("bg-2019-11-10_6658205029.log"); empty when neither has one.
std::string session_date_of(const std::filesystem::path& log);

struct LogRecords {
  std::vector<GameRecord> games;
  std::string error;  // non-empty when the file could not be read whole
};

// Which line of the log a given date is the day of.
enum class DateOf { first_line, last_line };

// Every finished game of a whole file (its last line counts even without a
// newline). `session_date` defaults to `session_date_of(file)`; a date of the
// last line (say, the file's modification time, "YYYY-MM-DD" or
// "YYYY-MM-DDTHH:MM:SS") dates each game back by the midnights the log passed
// after it, and by one more when the last line's clock is past that time.
LogRecords read_game_records(const std::filesystem::path& file,
                             std::optional<std::string> session_date = std::nullopt,
                             DateOf dated = DateOf::first_line);

// Compact JSON of a record, keys in declaration order, absent values as null.
std::string to_json(const GameRecord& record);

}  // namespace kvn_parser
