// The recognisers of the GameState lines: which families a line can belong
// to (its markers), and the compiled patterns that read its fields.
#pragma once

#include <re2/re2.h>

#include <string_view>

#include "fast_match.hpp"

namespace kvn_parser {

struct Markers {
  bool power = false, send = false, entity = false, options = false, game = false;
  bool create_game = false;  // "GameState.DebugPrintPower() - CREATE_GAME" occurs
};

// Every marker begins with "GameState.", so one scan finds them all.
Markers find_markers(std::string_view line);

struct Patterns {
  // create_game is plain text: the marker scan finds it (see find_markers).
  Patterns();
  // Compiled once for the process: compiling them costs as much as parsing a
  // few megabytes of log, and a parser is made for each file read.
  static const Patterns& shared();

  RE2 tag_value, full_entity_created, full_entity_updated, show_entity_by_id,
      show_entity_by_ref, change_entity, tag_change_by_ref, tag_change_by_id, turn_change,
      send_choices, chosen_entity, entity_choices_header, entity_choice, options_header,
      option_main_entity, option_target, game_step, game_type;
};

using Groups = fast::Groups;
using FastMatch = fast::Result (*)(std::string_view, Groups&);

// Leftmost-first unanchored search. Every pattern starts with a literal
// (`lead`), so a match can only start where it occurs: the first occurrence at
// which the pattern matches, anchored there, gives the same match (and spares
// RE2 the search for where a match starts). A line with many occurrences gets
// one unanchored search from the next of them, so a line costs linear time.
bool find_re(const RE2& re, std::string_view line, std::string_view lead, Groups& m);

}  // namespace kvn_parser
