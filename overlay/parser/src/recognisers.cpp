/*
 * Tells in one pass over a line's bytes which kinds of statement it can hold, and matches single
 * patterns against it. The scan picks out 'G' and '_' as candidates, in wide blocks where the
 * processor allows, and compares each with the full texts. A Recogniser asks its fast function
 * first and turns to RE2 only when that cannot tell, compiling the expression on first use. Both
 * ways have to give the same answer and groups, since the caller does not learn which one was
 * used.
 */
#include "recognisers.hpp"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "patterns.hpp"
#include "text_search.hpp"

namespace kvn_parser {
namespace {

using std::string_view;

RE2::Options re_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_longest_match(false);  // leftmost-first, lazy quantifiers honoured
  // 8 MiB for each compiled expression, its cache of matching states included.
  o.set_max_mem(8 << 20);
  return o;
}

// What a "GameState." followed by `rest` marks.
void mark(string_view rest, Markers& m) {
  if (rest.starts_with("DebugPrintPower()")) {
    m.power = true;
    // 17 is the length of "DebugPrintPower()", which was just found, so substr cannot start past
    // the end.
    if (rest.substr(17).starts_with(" - CREATE_GAME")) m.create_game = true;
  } else if (rest.starts_with("SendChoices()")) {
    m.send = true;
  } else if (rest.starts_with("DebugPrintEntityChoices()")) {
    m.entity = true;
  } else if (rest.starts_with("DebugPrintOptions()")) {
    m.options = true;
  } else if (rest.starts_with("DebugPrintGame()")) {
    m.game = true;
  }
}

// Reads ten bytes without a check, so the caller must know that they lie inside the line and that
// the literal has ten.
bool ten_at(const char* p, const char* literal) { return std::memcmp(p, literal, 10) == 0; }

// A 'G' may begin "GameState." or the "GameEntity" of "TAG_CHANGE Entity=GameEntity tag=";
// a '_' may be the one of "TAG_CHANGE" or begin "_ENTITY - ".
inline void candidate(string_view line, std::size_t i, Markers& m) {
  const char* s = line.data();
  // The tests on left and i keep each compare inside the line. The '_' of "TAG_CHANGE" is its
  // fourth byte, so that text needs three bytes before i and seven from i on.
  const std::size_t left = line.size() - i;
  if (s[i] == 'G') {
    if (left >= 10 && ten_at(s + i, "GameState.")) {
      mark(line.substr(i + 10), m);
    } else if (left >= 15 && i >= 18 && ten_at(s + i, "GameEntity") && std::memcmp(s + i + 10, " tag=", 5) == 0 &&
               std::memcmp(s + i - 18, "TAG_CHANGE Entity=", 18) == 0) {
      m.game_entity_tag = true;
    }
  } else {
    if (i >= 3 && left >= 7 && ten_at(s + i - 3, "TAG_CHANGE")) m.tag_change = true;
    if (left >= 10 && ten_at(s + i, "_ENTITY - ")) m.entity_statement = true;
  }
}

// Both widths share the plan: each block of bytes is read with the byte after
// each of its bytes, so a candidate is a 'G' before an 'a', or a '_' before a
// 'C' or an 'E' (anything else begins none of the texts above); on the way,
// whether any byte is outside ASCII. The last block overlaps the one before;
// the bytes already seen are masked off. Lines too short for a block, and the
// last byte (which begins none of the texts), are read one at a time.
void scan_rest(string_view line, std::size_t i, bool high, Markers& m) {
  for (; i < line.size(); ++i) {
    high |= static_cast<unsigned char>(line[i]) >= 0x80;
    if (line[i] == 'G' || line[i] == '_') candidate(line, i, m);
  }
  m.ascii = !high;
}

// Blocks with candidates wait until the scan is done, so that the scan's loop
// calls nothing and keeps its registers.
class Found {
 public:
  Found(string_view line, Markers& m) : line_(line), m_(m) {}
  // Bit k of the mask stands for a candidate at byte at + k. A full buffer is worked off first, so
  // nothing is lost on a long line; what remains needs a last flush from the caller.
  void add(std::size_t at, std::uint32_t mask) {
    if (count_ == kMax) flush();
    at_[count_] = at;
    mask_[count_++] = mask;
  }
  void flush() {
    for (std::size_t k = 0; k < count_; ++k) {
      // mask & (mask - 1) clears the lowest set bit: 1010 in binary gives offset 1, then 1000
      // gives offset 3, then the loop ends.
      for (std::uint32_t mask = mask_[k]; mask; mask &= mask - 1) {
        candidate(line_, at_[k] + static_cast<unsigned>(__builtin_ctz(mask)), m_);
      }
    }
    count_ = 0;
  }

 private:
  static constexpr std::size_t kMax = 16;
  string_view line_;
  Markers& m_;
  std::size_t count_ = 0;
  std::size_t at_[kMax];
  std::uint32_t mask_[kMax];
};

#if defined(__SSE2__)
// Reads 17 bytes from p: v holds bytes 0 to 15 and next holds 1 to 16, so a "Ga" at offset 3 sets
// bit 3 of the result. seen collects the bytes read, for the ASCII test at the end.
inline std::uint32_t block_sse2(const char* p, __m128i& seen) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  seen = _mm_or_si128(seen, _mm_or_si128(v, next));
  const __m128i ga = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('G')), _mm_cmpeq_epi8(next, _mm_set1_epi8('a')));
  const __m128i uce = _mm_and_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
      _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('C')), _mm_cmpeq_epi8(next, _mm_set1_epi8('E'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(ga, uce)));
}

Markers find_markers_sse2(string_view line) {
  Markers m;
  const char* s = line.data();
  const std::size_t n = line.size();
  if (n < 17) {
    scan_rest(line, 0, false, m);
    return m;
  }
  Found found(line, m);
  __m128i seen = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    if (const std::uint32_t mask = block_sse2(s + i, seen)) found.add(i, mask);
  }
  // When a single byte is left, the last block has already read it as a following byte, so seen
  // covers it too.
  if (i + 1 < n) {
    // With 40 bytes the loop stops at i = 32. The last block starts at 23, and the shift by 17 - 8
    // = 9 clears the bits of bytes 23 to 31, which were handled before.
    if (const std::uint32_t mask = (0xFFFFu << (17 - (n - i))) & block_sse2(s + n - 17, seen)) found.add(n - 17, mask);
  }
  // movemask gathers the top bit of each byte, which is set only outside ASCII.
  m.ascii = _mm_movemask_epi8(seen) == 0;
  found.flush();
  return m;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same plan as block_sse2 with 32 positions, so it reads 33 bytes from p.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t block_avx2(const char* p, __m256i& seen) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  seen = _mm256_or_si256(seen, _mm256_or_si256(v, next));
  const __m256i ga =
      _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('G')), _mm256_cmpeq_epi8(next, _mm256_set1_epi8('a')));
  const __m256i uce = _mm256_and_si256(
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('_')),
      _mm256_or_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('C')), _mm256_cmpeq_epi8(next, _mm256_set1_epi8('E'))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(ga, uce)));
}

__attribute__((target("avx2"))) Markers find_markers_avx2(string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  if (n < 33) return find_markers_sse2(line);
  Markers m;
  Found found(line, m);
  __m256i seen = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 33 <= n; i += 32) {
    if (const std::uint32_t mask = block_avx2(s + i, seen)) found.add(i, mask);
  }
  if (i + 1 < n) {
    // With 40 bytes the last block starts at 7, and the shift by 33 - 8 = 25 leaves only bytes 32
    // to 38.
    if (const std::uint32_t mask = (0xFFFFFFFFu << (33 - (n - i))) & block_avx2(s + n - 33, seen)) {
      found.add(n - 33, mask);
    }
  }
  m.ascii = _mm256_movemask_epi8(seen) == 0;
  found.flush();
  return m;
}
#endif

}  // namespace

// Has to give the same markers as the AVX2 scan, since find_markers may use either.
Markers find_markers_portable(string_view line) {
#if defined(__SSE2__)
  return find_markers_sse2(line);
#else
  Markers m;
  scan_rest(line, 0, false, m);
  return m;
#endif
}

Markers find_markers(string_view line) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Most lines are a few blocks of 32 bytes, where a machine has them.
  static const bool wide = __builtin_cpu_supports("avx2");
  // The check has to come before the call, as AVX2 instructions fault on a processor without them.
  // Its result is kept for the life of the process.
  if (wide) return find_markers_avx2(line);
#endif
  return find_markers_portable(line);
}

// The second argument is the plain text that a match must begin with, because find_re tries only
// where it occurs. It is not a pattern, so a bracket or a dot stands in it without a backslash.
// Change it together with the pattern.
Patterns::Patterns()
    : tag_value(pattern::tag_value, "-", fast::tag_value),
      full_entity_created(pattern::full_entity_created, "FULL_ENTITY - Creating ID=", fast::full_entity_created),
      full_entity_updated(pattern::full_entity_updated, "FULL_ENTITY - Updating [", fast::full_entity_updated),
      show_entity_by_id(pattern::show_entity_by_id, "SHOW_ENTITY - Updating Entity=", fast::show_entity_by_id),
      show_entity_by_ref(pattern::show_entity_by_ref, "SHOW_ENTITY - Updating Entity=[", fast::show_entity_by_ref),
      change_entity(pattern::change_entity, "CHANGE_ENTITY - Updating Entity=[", fast::change_entity),
      tag_change_by_ref(pattern::tag_change_by_ref, "TAG_CHANGE Entity=[", fast::tag_change_by_ref),
      tag_change_by_id(pattern::tag_change_by_id, "TAG_CHANGE Entity=", fast::tag_change_by_id),
      turn_change(pattern::turn_change, "TAG_CHANGE Entity=GameEntity tag=TURN value=", fast::turn_change),
      send_choices(pattern::send_choices, "GameState.SendChoices() - id=", fast::send_choices),
      chosen_entity(pattern::chosen_entity, "m_chosenEntities[", fast::chosen_entity),
      entity_choices_header(pattern::entity_choices_header, "GameState.DebugPrintEntityChoices() - id=",
                            fast::entity_choices_header),
      entity_choice(pattern::entity_choice, "GameState.DebugPrintEntityChoices() -", fast::entity_choice),
      options_header(pattern::options_header, "GameState.DebugPrintOptions() - id=", fast::options_header),
      option_main_entity(pattern::option_main_entity, "option ", fast::option_main_entity),
      option_target(pattern::option_target, "target ", fast::option_target),
      game_step(pattern::game_step, "TAG_CHANGE Entity=GameEntity tag=STEP value=", fast::game_step),
      game_type(pattern::game_type, "GameState.DebugPrintGame() - GameType=", fast::game_type) {}

const Patterns& Patterns::shared() {
  static const Patterns patterns;
  return patterns;
}

const RE2& Recogniser::compiled() const {
  // call_once lets threads that share the patterns compile one only once. A pattern that its fast
  // function can settle for each line is never compiled.
  std::call_once(once_, [this] { re_ = std::make_unique<RE2>(pattern::unicode_pattern(pattern_), re_options()); });
  return *re_;
}

bool Recogniser::match(string_view line, Groups& m) const {
  const fast::Result r = fast_(line, m);
  // unknown means that the fast function could not decide, which is not the same as a line that
  // does not match.
  if (r != fast::unknown) return r == fast::yes;
  return find_re(compiled(), line, lead_, m);
}

// Tries the pattern at the places where lead occurs. The first four get an anchored try each; at
// the fifth, one unanchored search covers the rest of the line, so a line full of leads is not
// matched again from every one.
bool find_re(const RE2& re, string_view line, string_view lead, Groups& m) {
  // Room for the whole match and six groups. A pattern with more groups needs a larger array here.
  re2::StringPiece sub[7];
  const int n = re.NumberOfCapturingGroups() + 1;
  const re2::StringPiece whole(line.data(), line.size());
  int anchored_tries = 0;
  for (std::size_t at = text::find(line, lead); at != string_view::npos; at = text::find(line, lead, at + 1)) {
    const auto anchor = ++anchored_tries <= 4 ? RE2::ANCHOR_START : RE2::UNANCHORED;
    if (re.Match(whole, at, line.size(), anchor, sub, n)) {
      // The groups are views into line, with the whole match at index 0.
      for (int i = 0; i < n; ++i) m.g[i] = string_view(sub[i].data(), sub[i].size());
      return true;
    }
    // The unanchored search has already covered the later starts, so going on would find nothing
    // new.
    if (anchor == RE2::UNANCHORED) return false;
  }
  return false;
}

}  // namespace kvn_parser
