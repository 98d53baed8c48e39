// Pairs each hand-written matcher with its pattern, for the checks that hold
// them to RE2's answers (tests and fuzzing).
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fast_match.hpp"
#include "patterns.hpp"

namespace kvn_parser::fast {

// One row of the table: the name used in reports, the pattern that defines the right answer, and
// the matcher held to it.
struct Checked {
  const char* name;
  std::string_view pattern;
  Result (*fast)(std::string_view, Groups&);
};

// Built once, on the first call, and shared afterwards. A matcher missing from this list is not
// checked, so a new one needs its row here, paired with its own pattern.
inline const std::vector<Checked>& checked_matchers() {
  static const std::vector<Checked> all = {
      {"tag_value", pattern::tag_value, tag_value},
      {"tag_change_by_id", pattern::tag_change_by_id, tag_change_by_id},
      {"turn_change", pattern::turn_change, turn_change},
      {"game_step", pattern::game_step, game_step},
      {"full_entity_created", pattern::full_entity_created, full_entity_created},
      {"show_entity_by_id", pattern::show_entity_by_id, show_entity_by_id},
      {"tag_change_by_ref", pattern::tag_change_by_ref, tag_change_by_ref},
      {"option_main_entity", pattern::option_main_entity, option_main_entity},
      {"full_entity_updated", pattern::full_entity_updated, full_entity_updated},
      {"change_entity", pattern::change_entity, change_entity},
      {"show_entity_by_ref", pattern::show_entity_by_ref, show_entity_by_ref},
      {"chosen_entity", pattern::chosen_entity, chosen_entity},
      {"option_target", pattern::option_target, option_target},
      {"entity_choices_header", pattern::entity_choices_header, entity_choices_header},
      {"entity_choice", pattern::entity_choice, entity_choice},
      {"send_choices", pattern::send_choices, send_choices},
      {"options_header", pattern::options_header, options_header},
      {"game_type", pattern::game_type, game_type},
  };
  return all;
}

// Empty when the hand-written answer agrees with RE2 (or defers to it);
// otherwise a description of the disagreement.
inline std::string disagreement(const Checked& c, const RE2& re, std::string_view line) {
  Groups mine;
  const Result r = c.fast(line, mine);
  if (r == unknown) return {};
  // Room for the whole match and six groups, the same size as Groups; tag_change_by_ref uses all
  // six. A pattern with more groups needs both arrays enlarged.
  re2::StringPiece sub[7];
  const int n = re.NumberOfCapturingGroups() + 1;
  const bool theirs = re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                               RE2::UNANCHORED, sub, n);
  // "missed" means that RE2 matched and the matcher said no; "invented" is the reverse.
  if (theirs != (r == yes)) return std::string(c.name) + ": match " + (theirs ? "missed" : "invented");
  if (!theirs) return {};
  for (int i = 1; i < n; ++i) {
    const std::string_view want(sub[i].data(), sub[i].size());
    // The position counts as well as the text: a group reading "5" taken from another "5" in the
    // line is a disagreement, and so is an empty group found at another place.
    if (want.data() != mine.g[i].data() || want.size() != mine.g[i].size()) {
      return std::string(c.name) + ": group " + std::to_string(i) + " is '" + std::string(mine.g[i]) +
             "', RE2 says '" + std::string(want) + "'";
    }
  }
  return {};
}

// Patterns are compiled with RE2's error log off and a memory budget of 8 << 20 bytes, which is 8
// MiB.
inline RE2::Options checked_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(8 << 20);
  return o;
}

}  // namespace kvn_parser::fast
