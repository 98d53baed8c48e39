// Hand-written equivalents of the hottest recognisers. Each follows its
// pattern's leftmost-first semantics exactly: every greedy run below is
// followed by a literal whose first byte the run cannot take, and the one lazy
// `.*?` is followed by a literal, so no backtracking is needed. The classes
// (\d, \w, \s) are Unicode-aware in the real patterns; a run that reaches a
// byte outside ASCII gives up with `unknown` and the caller asks RE2 instead.
// ASCII literals always sit on character boundaries in UTF-8, so text outside
// the runs (an entity name in any script) needs no decoding. The fuzz target
// checks these against RE2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text_search.hpp"

namespace kvn_parser::fast {

using std::string_view;

enum Result { no, yes, unknown };

// Whole match in g[0] is not produced; g[1..] are the groups.
struct Groups {
  string_view g[7];
  string_view operator[](int i) const { return g[i]; }
};

// The classes, one bit each, looked up by byte. Bytes outside ASCII belong to
// no class here: a run stops at them and defers.
enum : std::uint8_t { kDigit = 1, kWord = 2, kSpace = 4, kNonspace = 8, kTag = 16 };
inline constexpr auto kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) {
    const bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    t[c] = static_cast<std::uint8_t>((digit ? kDigit : 0) | (digit || upper || lower || c == '_' ? kWord : 0) |
                                     (space ? kSpace : kNonspace) | (digit || upper || c == '_' ? kTag : 0));
  }
  return t;
}();
inline bool in_class(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
inline bool is_digit(char c) { return in_class(c, kDigit); }
inline bool is_word(char c) { return in_class(c, kWord); }
inline bool is_space(char c) { return in_class(c, kSpace); }
inline bool is_nonspace(char c) { return in_class(c, kNonspace); }
inline bool is_tag(char c) { return in_class(c, kTag); }

struct Scan {
  string_view t;
  std::size_t i;
  bool* unsure;

  template <std::size_t N>
  bool lit(const char (&s)[N]) {
    constexpr std::size_t k = N - 1;
    if (t.size() - i < k || std::memcmp(t.data() + i, s, k) != 0) return false;
    i += k;
    return true;
  }
  template <class P>
  bool run(P pred, std::size_t min, string_view* cap = nullptr) {
    std::size_t j = i;
    while (j < t.size() && pred(t[j])) ++j;
    if (j < t.size() && static_cast<unsigned char>(t[j]) >= 0x80) {
      *unsure = true;
      return false;
    }
    if (j - i < min) return false;
    if (cap) *cap = t.substr(i, j - i);
    i = j;
    return true;
  }
};

// Tries `rest` right after each occurrence of `start`, leftmost first.
template <std::size_t N, class Rest>
Result each_start(string_view t, const char (&start)[N], Rest rest) {
  bool unsure = false;
  for (std::size_t s = text::find(t, start); s != string_view::npos; s = text::find(t, start, s + 1)) {
    Scan sc{t, s + N - 1, &unsure};
    if (rest(sc)) return yes;
    if (unsure) return unknown;
  }
  return no;
}

// "-\s+tag=([A-Z0-9_]+) value=(\S+)"
inline Result tag_value(string_view t, Groups& m) {
  return each_start(t, "-", [&](Scan& s) {
    return s.run(is_space, 1) && s.lit("tag=") && s.run(is_tag, 1, &m.g[1]) && s.lit(" value=") &&
           s.run(is_nonspace, 1, &m.g[2]);
  });
}

// "TAG_CHANGE Entity=(\d+) tag=([A-Z0-9_]+) value=(\S+)"
inline Result tag_change_by_id(string_view t, Groups& m) {
  return each_start(t, "TAG_CHANGE Entity=", [&](Scan& s) {
    return s.run(is_digit, 1, &m.g[1]) && s.lit(" tag=") && s.run(is_tag, 1, &m.g[2]) &&
           s.lit(" value=") && s.run(is_nonspace, 1, &m.g[3]);
  });
}

// "TAG_CHANGE Entity=GameEntity tag=TURN value=(\d+)"
inline Result turn_change(string_view t, Groups& m) {
  return each_start(t, "TAG_CHANGE Entity=GameEntity tag=TURN value=",
                    [&](Scan& s) { return s.run(is_digit, 1, &m.g[1]); });
}

// "TAG_CHANGE Entity=GameEntity tag=STEP value=(\S+)"
inline Result game_step(string_view t, Groups& m) {
  return each_start(t, "TAG_CHANGE Entity=GameEntity tag=STEP value=",
                    [&](Scan& s) { return s.run(is_nonspace, 1, &m.g[1]); });
}

// "FULL_ENTITY - Creating ID=(\d+) CardID=(\S*)"
inline Result full_entity_created(string_view t, Groups& m) {
  return each_start(t, "FULL_ENTITY - Creating ID=", [&](Scan& s) {
    return s.run(is_digit, 1, &m.g[1]) && s.lit(" CardID=") && s.run(is_nonspace, 0, &m.g[2]);
  });
}

// "SHOW_ENTITY - Updating Entity=(\d+) CardID=(\S*)"
inline Result show_entity_by_id(string_view t, Groups& m) {
  return each_start(t, "SHOW_ENTITY - Updating Entity=", [&](Scan& s) {
    return s.run(is_digit, 1, &m.g[1]) && s.lit(" CardID=") && s.run(is_nonspace, 0, &m.g[2]);
  });
}

// Searches `start` + lazy `.*?` + `anchor` + `rest`, where `prefix` (runs and
// literals, never a newline) may sit between `start` and the lazy part. What
// follows the lazy part does not depend on where the match began, so once
// every anchor up to the next newline has failed, later starts before that
// newline fail too: the whole search stays linear.
template <std::size_t N, class Prefix, std::size_t A, class Rest>
Result lazy_search(string_view t, const char (&start)[N], Prefix prefix, const char (&anchor)[A], Rest rest) {
  bool unsure = false;
  std::size_t covered = 0;
  for (std::size_t s = text::find(t, start); s != string_view::npos; s = text::find(t, start, s + 1)) {
    if (s < covered) continue;
    Scan head{t, s + N - 1, &unsure};
    if (!prefix(head)) {
      if (unsure) return unknown;
      continue;
    }
    const std::size_t nl = t.find('\n', head.i);
    const std::size_t limit = nl == string_view::npos ? t.size() : nl;
    for (std::size_t q = text::find(t, anchor, head.i); q != string_view::npos && q < limit;
         q = text::find(t, anchor, q + 1)) {
      Scan sc{t, q + A - 1, &unsure};
      if (rest(sc)) return yes;
      if (unsure) return unknown;
    }
    covered = limit;
  }
  return no;
}

// "(\d+) zone=(\w+) zonePos=\d+ cardId=(\S*) player=(\d+)\]": the rest of an entity
// reference after its " id="; a null capture is a group the pattern does not have.
inline bool reference_tail(Scan& s, string_view* id, string_view* zone, string_view* card, string_view* player) {
  return s.run(is_digit, 1, id) && s.lit(" zone=") && s.run(is_word, 1, zone) && s.lit(" zonePos=") &&
         s.run(is_digit, 1) && s.lit(" cardId=") && s.run(is_nonspace, 0, card) && s.lit(" player=") &&
         s.run(is_digit, 1, player) && s.lit("]");
}

inline bool nothing(Scan&) { return true; }

// "TAG_CHANGE Entity=\[entityName=.*? id=(\d+) zone=(\w+) zonePos=\d+ cardId=(\S*)
//  player=(\d+)\] tag=([A-Z0-9_]+) value=(\S+)"
inline Result tag_change_by_ref(string_view t, Groups& m) {
  return lazy_search(t, "TAG_CHANGE Entity=[entityName=", nothing, " id=", [&](Scan& s) {
    return reference_tail(s, &m.g[1], &m.g[2], &m.g[3], &m.g[4]) && s.lit(" tag=") && s.run(is_tag, 1, &m.g[5]) &&
           s.lit(" value=") && s.run(is_nonspace, 1, &m.g[6]);
  });
}

// "FULL_ENTITY - Updating \[entityName=.*? id=(\d+) zone=(\w+) zonePos=\d+ cardId=(\S*) player=(\d+)\]"
inline Result full_entity_updated(string_view t, Groups& m) {
  return lazy_search(t, "FULL_ENTITY - Updating [entityName=", nothing, " id=",
                     [&](Scan& s) { return reference_tail(s, &m.g[1], &m.g[2], &m.g[3], &m.g[4]); });
}

// "CHANGE_ENTITY - Updating Entity=\[entityName=.*? id=(\d+) zone=\w+ zonePos=\d+ cardId=(\S*)
//  player=\d+\] CardID=(\S+)"
inline Result change_entity(string_view t, Groups& m) {
  return lazy_search(t, "CHANGE_ENTITY - Updating Entity=[entityName=", nothing, " id=", [&](Scan& s) {
    return reference_tail(s, &m.g[1], nullptr, &m.g[2], nullptr) && s.lit(" CardID=") &&
           s.run(is_nonspace, 1, &m.g[3]);
  });
}

// "option \d+ type=\w+ mainEntity=\[entityName=.*? cardId=(\S+) player=\d+\]"
inline Result option_main_entity(string_view t, Groups& m) {
  return lazy_search(
      t, "option ",
      [](Scan& s) {
        return s.run(is_digit, 1) && s.lit(" type=") && s.run(is_word, 1) &&
               s.lit(" mainEntity=[entityName=");
      },
      " cardId=",
      [&](Scan& s) {
        return s.run(is_nonspace, 1, &m.g[1]) && s.lit(" player=") && s.run(is_digit, 1) && s.lit("]");
      });
}

// Two lazy parts: `start` + `prefix` + `.*?` + `anchor` + `middle` + `.*?` +
// `second` + `tail`. Neither the middle nor the tail depends on where the
// match began, and a later first anchor leaves only later places for the
// second, so the first anchor whose middle matches decides. Each tail begins
// with a \S run: a second anchor that lies inside the run that just failed
// reaches the same end of that run and fails the same way, so it is skipped.
template <std::size_t N, class Prefix, std::size_t A, class Middle, std::size_t B, class Tail>
Result lazy_pair_search(string_view t, const char (&start)[N], Prefix prefix, const char (&anchor)[A], Middle middle,
                        const char (&second)[B], Tail tail) {
  std::size_t decided_until = 0;  // nothing before this newline can match any more
  return lazy_search(t, start, prefix, anchor, [&](Scan& mid) {
    if (mid.i < decided_until || !middle(mid)) return false;
    const std::size_t nl = t.find('\n', mid.i);
    const std::size_t limit = nl == string_view::npos ? t.size() : nl;
    std::size_t run_end = 0;
    for (std::size_t r = text::find(t, second, mid.i); r != string_view::npos && r < limit;
         r = text::find(t, second, r + 1)) {
      if (r < run_end) continue;
      Scan sc{t, r + B - 1, mid.unsure};
      if (tail(sc)) return true;
      if (*mid.unsure) return false;
      for (run_end = r + B - 1; run_end < t.size() && is_nonspace(t[run_end]);) ++run_end;
    }
    decided_until = limit;
    return false;
  });
}

// "SHOW_ENTITY - Updating Entity=\[entityName=.*? id=(\d+) .*?\] CardID=(\S*)"
inline Result show_entity_by_ref(string_view t, Groups& m) {
  return lazy_pair_search(
      t, "SHOW_ENTITY - Updating Entity=[entityName=", nothing, " id=",
      [&](Scan& s) { return s.run(is_digit, 1, &m.g[1]) && s.lit(" "); }, "] CardID=",
      [&](Scan& s) { return s.run(is_nonspace, 0, &m.g[2]); });
}

// "m_chosenEntities\[\d+\]=\[entityName=.*? id=(\d+) .*?cardId=(\S*) "
inline Result chosen_entity(string_view t, Groups& m) {
  return lazy_pair_search(
      t, "m_chosenEntities[", [](Scan& s) { return s.run(is_digit, 1) && s.lit("]=[entityName="); }, " id=",
      [&](Scan& s) { return s.run(is_digit, 1, &m.g[1]) && s.lit(" "); }, "cardId=",
      [&](Scan& s) { return s.run(is_nonspace, 0, &m.g[2]) && s.lit(" "); });
}

// "target \d+ entity=\[entityName=.*? id=(\d+) .*?cardId=(\S+) player=\d+\]"
inline Result option_target(string_view t, Groups& m) {
  return lazy_pair_search(
      t, "target ", [](Scan& s) { return s.run(is_digit, 1) && s.lit(" entity=[entityName="); }, " id=",
      [&](Scan& s) { return s.run(is_digit, 1, &m.g[1]) && s.lit(" "); }, "cardId=",
      [&](Scan& s) {
        return s.run(is_nonspace, 1, &m.g[2]) && s.lit(" player=") && s.run(is_digit, 1) && s.lit("]");
      });
}

// "GameState\.DebugPrintEntityChoices\(\) - id=\d+ .*?ChoiceType=(\w+)"
inline Result entity_choices_header(string_view t, Groups& m) {
  return lazy_search(
      t, "GameState.DebugPrintEntityChoices() - id=", [](Scan& s) { return s.run(is_digit, 1) && s.lit(" "); },
      "ChoiceType=", [&](Scan& s) { return s.run(is_word, 1, &m.g[1]); });
}

// "GameState\.DebugPrintEntityChoices\(\) -\s+Entities\[\d+\]=\[entityName=.*? cardId=(\S*) "
inline Result entity_choice(string_view t, Groups& m) {
  return lazy_search(
      t, "GameState.DebugPrintEntityChoices() -",
      [](Scan& s) {
        return s.run(is_space, 1) && s.lit("Entities[") && s.run(is_digit, 1) && s.lit("]=[entityName=");
      },
      " cardId=", [&](Scan& s) { return s.run(is_nonspace, 0, &m.g[1]) && s.lit(" "); });
}

// "GameState\.SendChoices\(\) - id=\d+ ChoiceType=(\w+)"
inline Result send_choices(string_view t, Groups& m) {
  return each_start(t, "GameState.SendChoices() - id=", [&](Scan& s) {
    return s.run(is_digit, 1) && s.lit(" ChoiceType=") && s.run(is_word, 1, &m.g[1]);
  });
}

// "GameState\.DebugPrintOptions\(\) - id=\d+\s*$" (the end of the text, as RE2 reads `$`)
inline Result options_header(string_view t, Groups&) {
  return each_start(t, "GameState.DebugPrintOptions() - id=",
                    [&](Scan& s) { return s.run(is_digit, 1) && s.run(is_space, 0) && s.i == t.size(); });
}

// "GameState\.DebugPrintGame\(\) - GameType=(\w+)"
inline Result game_type(string_view t, Groups& m) {
  return each_start(t, "GameState.DebugPrintGame() - GameType=", [&](Scan& s) { return s.run(is_word, 1, &m.g[1]); });
}

}  // namespace kvn_parser::fast
