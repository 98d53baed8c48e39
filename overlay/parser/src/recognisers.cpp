#include "recognisers.hpp"

#include <cstring>

#if defined(__SSE2__)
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
  o.set_max_mem(8 << 20);
  return o;
}

}  // namespace

namespace {

// What a "GameState." followed by `rest` marks.
void mark(string_view rest, Markers& m) {
  if (rest.starts_with("DebugPrintPower()")) {
    m.power = true;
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

bool ten_at(const char* p, const char* literal) { return std::memcmp(p, literal, 10) == 0; }

// A 'G' may begin "GameState." or the "GameEntity" of "TAG_CHANGE Entity=GameEntity tag=";
// a '_' may be the one of "TAG_CHANGE" or begin "_ENTITY - ".
inline void candidate(string_view line, std::size_t i, Markers& m) {
  const char* s = line.data();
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

}  // namespace

Markers find_markers(string_view line) {
  Markers m;
  const char* s = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  bool high = false;
#if defined(__SSE2__)
  // Sixteen bytes at a time, each with the byte after it: a candidate is a 'G'
  // before an 'a', or a '_' before a 'C' or an 'E' (anything else begins none
  // of the texts above). On the way: whether any byte is outside ASCII. The
  // last sixteen overlap the ones before; those are masked off.
  if (n >= 17) {
    const __m128i g = _mm_set1_epi8('G'), a = _mm_set1_epi8('a'), u = _mm_set1_epi8('_'),
                  c = _mm_set1_epi8('C'), e = _mm_set1_epi8('E');
    __m128i seen = _mm_setzero_si128();
    const auto step = [&](std::size_t at, unsigned keep) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 1));
      seen = _mm_or_si128(seen, _mm_or_si128(v, next));
      const __m128i ga = _mm_and_si128(_mm_cmpeq_epi8(v, g), _mm_cmpeq_epi8(next, a));
      const __m128i uce =
          _mm_and_si128(_mm_cmpeq_epi8(v, u), _mm_or_si128(_mm_cmpeq_epi8(next, c), _mm_cmpeq_epi8(next, e)));
      auto mask = keep & static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ga, uce)));
      while (mask) {
        candidate(line, at + static_cast<unsigned>(__builtin_ctz(mask)), m);
        mask &= mask - 1;
      }
    };
    for (; i + 17 <= n; i += 16) step(i, 0xFFFFu);
    if (i + 1 < n) step(n - 17, 0xFFFFu << (17 - (n - i)));
    i = n;
    high = _mm_movemask_epi8(seen) != 0;
  }
#endif
  for (; i < n; ++i) {
    high |= static_cast<unsigned char>(s[i]) >= 0x80;
    if (s[i] == 'G' || s[i] == '_') candidate(line, i, m);
  }
  m.ascii = !high;
  return m;
}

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
  std::call_once(once_, [this] { re_ = std::make_unique<RE2>(pattern::unicode_pattern(pattern_), re_options()); });
  return *re_;
}

bool Recogniser::match(string_view line, Groups& m) const {
  const fast::Result r = fast_(line, m);
  if (r != fast::unknown) return r == fast::yes;
  return find_re(compiled(), line, lead_, m);
}

bool find_re(const RE2& re, string_view line, string_view lead, Groups& m) {
  re2::StringPiece sub[7];
  const int n = re.NumberOfCapturingGroups() + 1;
  const re2::StringPiece whole(line.data(), line.size());
  int anchored_tries = 0;
  for (std::size_t at = text::find(line, lead); at != string_view::npos; at = text::find(line, lead, at + 1)) {
    const auto anchor = ++anchored_tries <= 4 ? RE2::ANCHOR_START : RE2::UNANCHORED;
    if (re.Match(whole, at, line.size(), anchor, sub, n)) {
      for (int i = 0; i < n; ++i) m.g[i] = string_view(sub[i].data(), sub[i].size());
      return true;
    }
    if (anchor == RE2::UNANCHORED) return false;
  }
  return false;
}

}  // namespace kvn_parser
