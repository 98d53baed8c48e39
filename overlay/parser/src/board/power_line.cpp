#include "board/power_line.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "text_search.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvn_parser::board {
namespace {

using std::string_view;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of `s` as a 32-bit number; false when there are none
// or they overflow. `used` is the number of digits.
bool leading_u32(string_view s, std::uint32_t& out, std::size_t& used) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  if (i == 0) return false;
  out = static_cast<std::uint32_t>(v);
  used = i;
  return true;
}

// The text up to the first blank (a value, a card id).
constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> t{};
  t[' '] = t['\r'] = t['\n'] = t['\t'] = true;
  return t;
}();

string_view word(string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they stay inside `s`.
  const __m128i space = _mm_set1_epi8(' '), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'),
                tab = _mm_set1_epi8('\t');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, cr)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, tab)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
      return s.substr(0, i + static_cast<unsigned>(__builtin_ctz(mask)));
    }
  }
#endif
  while (i < s.size() && !kBlank[static_cast<unsigned char>(s[i])]) ++i;
  return s.substr(0, i);
}

// The prefixes are literals: their length is known, so the comparison is a
// few loads rather than a call.
template <std::size_t N>
string_view after(string_view s, const char (&prefix)[N]) {
  constexpr std::size_t n = N - 1;
  return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0 ? s.substr(n) : string_view{};
}

// "[entityName=NAME id=N zone=Z zonePos=P cardId=C player=Q]": the name may hold
// blanks and brackets, so the id is the first " id=<digits> zone=" after it
// (or, in a reference without a zone, the first " id=<digits>").
bool find_bracketed_id(string_view s, bool with_zone, std::uint32_t& id, std::size_t& id_at, std::size_t& used) {
  for (std::size_t at = text::find(s, " id="); at != string_view::npos; at = text::find(s, " id=", at + 1)) {
    const string_view rest = s.substr(at + 4);
    if (!leading_u32(rest, id, used) || used >= rest.size()) continue;
    if (with_zone ? rest.substr(used).starts_with(" zone=") : (rest[used] == ' ' || rest[used] == ']')) {
      id_at = at;
      return true;
    }
  }
  return false;
}

// `read_to` is where the reading ended when every field stood where expected
// (nothing between the id and there but the fields), else where the id is.
bool read_bracketed(string_view s, EntityRef& ref, std::size_t& id_at, std::size_t& read_to) {
  if (!s.starts_with("[entityName=")) return false;
  std::uint32_t id = 0;
  std::size_t used = 0;
  if (!find_bracketed_id(s, true, id, id_at, used) && !find_bracketed_id(s, false, id, id_at, used)) return false;
  ref.form = EntityRef::Form::id;
  ref.id = id;
  ref.bracketed = true;
  string_view tail = s.substr(id_at + 4 + used);
  // " zone=Z zonePos=P cardId=C player=Q]", read in order; a field that is
  // not where expected is looked for.
  bool in_place = true;
  const auto field = [&tail, &in_place]<std::size_t N>(const char (&key_text)[N]) -> string_view {
    const string_view key(key_text, N - 1);
    if (after(tail, key_text).data() == nullptr) {
      in_place = false;
      const auto at = tail.find(key);
      if (at == string_view::npos) return {};
      tail.remove_prefix(at);
    }
    tail.remove_prefix(key.size());
    string_view value = word(tail);
    tail.remove_prefix(value.size());
    return value;
  };
  ref.zone = field(" zone=");
  field(" zonePos=");
  string_view card = field(" cardId=");
  if (card.ends_with(']')) card.remove_suffix(1);
  ref.card_id = card;
  std::size_t n = 0;
  leading_u32(field(" player="), ref.player, n);
  read_to = in_place ? s.size() - tail.size() : id_at;
  return true;
}

// The entity named at the start of `s`, which ends where `stop` begins
// (" tag=", " CardID=", " EffectCardId="). Returns the text from `stop` on.
string_view read_ref(string_view s, string_view stop, EntityRef& ref) {
  if (s.starts_with('[')) {
    std::size_t id_at = 0, read_to = 0;
    if (!read_bracketed(s, ref, id_at, read_to)) return {};
    // The reference closes with "player=N]"; `stop` comes after its id, and
    // begins with a blank, so none of the fields read holds it.
    const std::size_t end = text::find(s, stop, read_to);
    return end == string_view::npos ? string_view{} : s.substr(end);
  }
  const std::size_t end = text::find(s, stop);
  const string_view name = end == string_view::npos ? word(s) : s.substr(0, end);
  if (name.empty()) return {};
  std::uint32_t id = 0;
  std::size_t used = 0;
  if (name == "GameEntity") {
    ref.form = EntityRef::Form::game;
  } else if (leading_u32(name, id, used) && used == name.size()) {
    ref.form = EntityRef::Form::id;
    ref.id = id;
  } else {
    ref.form = EntityRef::Form::name;
    ref.name = name;
  }
  return end == string_view::npos ? string_view{} : s.substr(end);
}

// "tag=T value=V" (and anything after V, such as " DEF CHANGE").
bool read_tag(string_view s, PowerLine& out) {
  s = after(s, "tag=");
  if (s.empty()) return false;
  out.tag = word(s);
  s = after(s.substr(out.tag.size()), " value=");
  if (out.tag.empty() || s.data() == nullptr) return false;
  out.value = word(s);
  return true;
}

// "D hh:mm:ss.fffffff ", as the game begins each line: blanks at 1 and 18 and
// none between.
bool game_time_at_start(string_view line) {
  if (line.size() < 19 || line[0] == ' ' || line[1] != ' ' || line[18] != ' ') return false;
  std::uint64_t a, b;
  std::memcpy(&a, line.data() + 2, 8);
  std::memcpy(&b, line.data() + 10, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ULL, blanks = ones * ' ', highs = ones * 0x80;
  const auto has_zero = [&](std::uint64_t w) { return ((w - ones) & ~w & highs) != 0; };
  return !has_zero(a ^ blanks) && !has_zero(b ^ blanks);
}

}  // namespace

bool read_bracketed_ref(std::string_view s, EntityRef& ref, std::string_view& name) {
  static constexpr std::size_t kOpen = sizeof("[entityName=") - 1;
  std::size_t id_at = 0, read_to = 0;
  if (!read_bracketed(s, ref, id_at, read_to) || id_at < kOpen) return false;
  name = s.substr(kOpen, id_at - kOpen);
  return true;
}

std::string_view power_task_text(std::string_view line) {
  static constexpr string_view prefix = "PowerTaskList.DebugPrintPower() -";
  // "D 13:54:29.9441205 PowerTaskList...": the source follows the second blank.
  const std::size_t head = std::min<std::size_t>(line.size(), 48);
  const auto blank = [&](std::size_t from) -> std::size_t {
    const void* at = from < head ? std::memchr(line.data() + from, ' ', head - from) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - line.data()) : head;
  };
  std::size_t i;
  if (game_time_at_start(line)) {
    i = 18;
  } else {
    i = blank(0);
    if (i >= 8) return {};
    i = blank(i + 1);
    if (i >= head) return {};
  }
  const string_view rest = line.substr(i + 1);
  // Most lines name another source: their first eight bytes tell.
  if (rest.size() < prefix.size() || std::memcmp(rest.data(), prefix.data(), 8) != 0) return {};
  if (!rest.starts_with(prefix)) return {};
  return rest.substr(prefix.size());
}

PowerLine read_power_line(std::string_view text) {
  PowerLine out;
  std::size_t i = 0;
  // The indentation: four blanks at a time, then one by one.
  while (i + 4 <= text.size() && std::memcmp(text.data() + i, "    ", 4) == 0) i += 4;
  while (i < text.size() && text[i] == ' ') ++i;
  string_view s = text.substr(i);
  if (s.empty()) return out;

  switch (s[0]) {
    case 't':
      if (s.starts_with("tag=")) {
        // "tag=T value=V": read as if it followed an entity.
        if (read_tag(s, out)) out.what = Statement::tag;
      }
      return out;
    case 'T':
      if (string_view rest = after(s, "TAG_CHANGE Entity="); !rest.empty()) {
        rest = read_ref(rest, " tag=", out.entity);
        if (out.entity.form != EntityRef::Form::none && read_tag(after(rest, " "), out)) {
          out.what = Statement::tag_change;
        }
      }
      return out;
    case 'B':
      if (string_view rest = after(s, "BLOCK_START BlockType="); !rest.empty()) {
        out.value = word(rest);
        rest = after(rest.substr(out.value.size()), " Entity=");
        if (!rest.empty()) read_ref(rest, " EffectCardId=", out.entity);
        out.what = Statement::block_start;
      } else if (s.starts_with("BLOCK_END")) {
        out.what = Statement::block_end;
      }
      return out;
    case 'F':
      if (string_view rest = after(s, "FULL_ENTITY - "); !rest.empty()) {
        if (string_view created = after(rest, "Creating ID="); !created.empty()) {
          std::size_t used = 0;
          if (!leading_u32(created, out.entity.id, used)) return out;
          out.entity.form = EntityRef::Form::id;
          created = after(created.substr(used), " CardID=");
          out.card_id = word(created);
          out.what = Statement::full_entity;
        } else if (string_view updated = after(rest, "Updating "); !updated.empty()) {
          updated = after(read_ref(updated, " CardID=", out.entity), " CardID=");
          if (out.entity.form != EntityRef::Form::id) return out;
          out.card_id = word(updated);
          out.what = Statement::full_entity;
        }
      }
      return out;
    case 'S':
    case 'C':
      if (s.starts_with("CREATE_GAME")) {
        out.what = Statement::create_game;
        return out;
      }
      if (string_view rest = s[0] == 'S' ? after(s, "SHOW_ENTITY - Updating Entity=")
                                         : after(s, "CHANGE_ENTITY - Updating Entity=");
          !rest.empty()) {
        rest = after(read_ref(rest, " CardID=", out.entity), " CardID=");
        if (out.entity.form == EntityRef::Form::none) return out;
        out.card_id = word(rest);
        out.what = s[0] == 'S' ? Statement::show_entity : Statement::change_entity;
      }
      return out;
    case 'H':
      if (string_view rest = after(s, "HIDE_ENTITY - Entity="); !rest.empty()) {
        rest = read_ref(rest, " tag=", out.entity);
        if (out.entity.form != EntityRef::Form::none && read_tag(after(rest, " "), out)) {
          out.what = Statement::hide_entity;
        }
      }
      return out;
    case 'G':
      if (string_view rest = after(s, "GameEntity EntityID="); !rest.empty()) {
        std::size_t used = 0;
        if (leading_u32(rest, out.entity.id, used)) {
          out.entity.form = EntityRef::Form::id;
          out.what = Statement::game_entity;
        }
      }
      return out;
    case 'P':
      if (string_view rest = after(s, "Player EntityID="); !rest.empty()) {
        std::size_t used = 0;
        if (!leading_u32(rest, out.entity.id, used)) return out;
        out.entity.form = EntityRef::Form::id;
        rest = after(rest.substr(used), " PlayerID=");
        if (!leading_u32(rest, out.player_id, used)) return out;
        out.ai_player = text::contains(rest, "GameAccountId=[hi=0 lo=0]");
        out.what = Statement::player;
      }
      return out;
    default:
      return out;
  }
}

}  // namespace kvn_parser::board
