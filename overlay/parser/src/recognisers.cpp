#include "recognisers.hpp"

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

RE2 compile(string_view pattern) { return RE2(pattern::unicode_pattern(pattern), re_options()); }

}  // namespace

Markers find_markers(string_view line) {
  Markers m;
  static constexpr string_view stem = "GameState.";
  std::size_t at = text::find(line, stem);
  while (at != string_view::npos) {
    const string_view rest = line.substr(at + stem.size());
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
    at = text::find(line, stem, at + stem.size());
  }
  return m;
}

Patterns::Patterns()
    : tag_value(compile(pattern::tag_value)),
      full_entity_created(compile(pattern::full_entity_created)),
      full_entity_updated(compile(pattern::full_entity_updated)),
      show_entity_by_id(compile(pattern::show_entity_by_id)),
      show_entity_by_ref(compile(pattern::show_entity_by_ref)),
      change_entity(compile(pattern::change_entity)),
      tag_change_by_ref(compile(pattern::tag_change_by_ref)),
      tag_change_by_id(compile(pattern::tag_change_by_id)),
      turn_change(compile(pattern::turn_change)),
      send_choices(compile(pattern::send_choices)),
      chosen_entity(compile(pattern::chosen_entity)),
      entity_choices_header(compile(pattern::entity_choices_header)),
      entity_choice(compile(pattern::entity_choice)),
      options_header(compile(pattern::options_header)),
      option_main_entity(compile(pattern::option_main_entity)),
      option_target(compile(pattern::option_target)),
      game_step(compile(pattern::game_step)),
      game_type(compile(pattern::game_type)) {}

const Patterns& Patterns::shared() {
  static const Patterns patterns;
  return patterns;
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
