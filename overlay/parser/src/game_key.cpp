/*
 * Gives a game a stable key: its seed when known, otherwise a hash of the first log lines from its
 * CREATE_GAME line on.
 */
#include "kvn_parser/game_key.hpp"

#include <cstdio>

#include "text_search.hpp"

namespace kvn_parser {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

void fnv(std::uint64_t& h, std::string_view s) {
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
}

// The line without a byte-order mark and without its terminator.
std::string_view bare(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

void OpeningDigest::feed_line(std::string_view line) {
  // Restarting before the hashing below makes the CREATE_GAME line itself the first of the kLines.
  if (text::contains(line, "GameState.DebugPrintPower() - CREATE_GAME")) {
    digest_ = kOffset;
    lines_left_ = kLines;
  }
  if (lines_left_ > 0) {
    --lines_left_;
    fnv(digest_, bare(line));
    // Terminators are cut and one newline hashed instead, so CRLF and LF copies agree while line
    // breaks still count.
    fnv(digest_, "\n");
  }
}

std::string game_key(std::optional<std::uint64_t> seed, const OpeningDigest& opening) {
  if (seed) return std::to_string(*seed);
  char buf[20];
  std::snprintf(buf, sizeof buf, "h%016llx", static_cast<unsigned long long>(opening.value()));
  return buf;
}

}  // namespace kvn_parser
