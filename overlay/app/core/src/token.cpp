/*
 * Accepts a token only when it is non-empty, within kMaxTokenBytes, and printable ASCII without
 * spaces.
 */
#include "kvn_overlay/token.hpp"

#include <algorithm>

namespace kvn {

bool valid_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= '!' && c <= '~'; });
}

}  // namespace kvn
