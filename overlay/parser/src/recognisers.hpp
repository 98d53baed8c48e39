// The recognisers of the GameState lines: which families a line can belong
// to (its markers), and the compiled patterns that read its fields.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "fast_match.hpp"

namespace kvn_parser {

struct Markers {
  bool power = false, send = false, entity = false, options = false, game = false;
  bool create_game = false;  // "GameState.DebugPrintPower() - CREATE_GAME" occurs
  // Which families of power lines the line can belong to.
  bool tag_change = false;        // "TAG_CHANGE" occurs
  bool entity_statement = false;  // "_ENTITY - " occurs
  bool game_entity_tag = false;   // "TAG_CHANGE Entity=GameEntity tag=" occurs
  bool ascii = true;              // no byte outside ASCII
};

// Every marker begins with "GameState.", so one scan finds them all, and the
// other facts above on the way.
Markers find_markers(std::string_view line);
// The same without the wider blocks of newer machines (for the checks that
// hold both to the same answers).
Markers find_markers_portable(std::string_view line);

using Groups = fast::Groups;
using FastMatch = fast::Result (*)(std::string_view, Groups&);

// One recogniser: its pattern, the literal every match starts with, and the
// hand-written matcher that answers for it unless a line leaves it unsure.
// RE2 compiles the pattern only when it is first asked: the Unicode classes
// make compiling all of them cost as much as parsing megabytes of log, and a
// log of ASCII lines never needs them.
class Recogniser {
 public:
  Recogniser(std::string_view pattern, std::string_view lead, FastMatch fast)
      : pattern_(pattern), lead_(lead), fast_(fast) {}
  bool match(std::string_view line, Groups& m) const;
  const RE2& compiled() const;

 private:
  std::string_view pattern_, lead_;
  FastMatch fast_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<RE2> re_;
};

struct Patterns {
  // create_game is plain text: the marker scan finds it (see find_markers).
  Patterns();
  // Shared by every parser of the process, each pattern compiled at most once.
  static const Patterns& shared();

  Recogniser tag_value, full_entity_created, full_entity_updated, show_entity_by_id,
      show_entity_by_ref, change_entity, tag_change_by_ref, tag_change_by_id, turn_change,
      send_choices, chosen_entity, entity_choices_header, entity_choice, options_header,
      option_main_entity, option_target, game_step, game_type;
};

// Leftmost-first unanchored search. Every pattern starts with a literal
// (`lead`), so a match can only start where it occurs: the first occurrence at
// which the pattern matches, anchored there, gives the same match (and spares
// RE2 the search for where a match starts). A line with many occurrences gets
// one unanchored search from the next of them, so a line costs linear time.
bool find_re(const RE2& re, std::string_view line, std::string_view lead, Groups& m);

}  // namespace kvn_parser
