// Numbers as the log writes them: decimal digits, an optional sign, nothing
// else. A number that does not fit the type reads as no number at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kvn_parser {

template <class T>
std::optional<T> to_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  // A number of up to digits10 digits always fits: only a longer one is checked.
  const bool may_overflow = s.size() > static_cast<std::size_t>(std::numeric_limits<T>::digits10);
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = static_cast<T>(c - '0');
    if (may_overflow && value > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + d);
  }
  return value;
}

inline std::optional<std::int64_t> to_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  const auto magnitude = to_unsigned<std::uint64_t>(s);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t max_pos = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (*magnitude > max_pos + 1) return std::nullopt;
    return *magnitude == max_pos + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max_pos) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace kvn_parser
