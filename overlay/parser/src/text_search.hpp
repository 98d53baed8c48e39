// Substring search tuned for log lines: most needles start with a letter that
// is common in the log, so candidates are filtered on the first and the last
// byte of the needle sixteen positions at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvn_parser::text {

inline constexpr std::size_t npos = std::string_view::npos;

namespace detail {

// `k` is the needle's length: a constant when the needle is a literal, so the
// check of each candidate compiles to a few loads.
template <class Length>
inline std::size_t find(std::string_view t, const char* needle, Length k, std::size_t pos) {
  if (pos > t.size()) return npos;
  if (k == 0) return pos;
  if (t.size() - pos < k) return npos;
  const char* s = t.data();
  if (k == 1) {
    const void* hit = std::memchr(s + pos, needle[0], t.size() - pos);
    return hit ? static_cast<const char*>(hit) - s : npos;
  }
  const std::size_t last = t.size() - k;  // last possible start
  std::size_t i = pos;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i final = _mm_set1_epi8(needle[k - 1]);
  // Both loads stay inside the text: i + k - 1 + 15 <= t.size() - 1.
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, needle + 1, k - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (s[i] == needle[0] && s[i + k - 1] == needle[k - 1] && std::memcmp(s + i, needle, k) == 0) return i;
  }
  return npos;
}

}  // namespace detail

// Same result as std::string_view::find(needle, pos).
inline std::size_t find(std::string_view t, std::string_view needle, std::size_t pos = 0) {
  return detail::find(t, needle.data(), needle.size(), pos);
}

// The same for a literal needle.
template <std::size_t N>
inline std::size_t find(std::string_view t, const char (&needle)[N], std::size_t pos = 0) {
  return detail::find(t, needle, std::integral_constant<std::size_t, N - 1>{}, pos);
}

inline bool contains(std::string_view t, std::string_view needle) { return find(t, needle) != npos; }

}  // namespace kvn_parser::text
