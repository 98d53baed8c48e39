// The key a game gets in the player's history, also sent with its live report
// so that the statistics service counts the game once whichever way it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvn_parser {

// A digest of the first lines of the latest game of a log (from its
// "CREATE_GAME" line on): what tells a game apart when the log gives no seed.
// The same log re-saved with other line endings or without its byte-order mark
// gives the same digest.
class OpeningDigest {
 public:
  // Every line of the log, in order, terminator included or not.
  void feed_line(std::string_view line);
  std::uint64_t value() const { return digest_; }

 private:
  std::uint64_t digest_ = kOffset;
  int lines_left_ = kLines;

  static constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull;
  // Enough to hold the game's header, which carries the game's own entity ids
  // and times.
  static constexpr int kLines = 64;
};

// The game's seed in decimal when the log gives one, else "h" and the 16 hex
// digits of the digest of its opening lines.
std::string game_key(std::optional<std::uint64_t> seed, const OpeningDigest& opening);

}  // namespace kvn_parser
