// The recognisers' pattern texts, as the log's line shapes are written.
#pragma once

#include <string>
#include <string_view>

namespace kvn_parser::pattern {

using std::string_view;

inline constexpr string_view create_game =
    "GameState\\.DebugPrintPower\\(\\) - CREATE_GAME";
// Needs a dash and blanks right before "tag=", so the tag inside a TAG_CHANGE statement does not
// match here.
inline constexpr string_view tag_value =
    "-\\s+tag=([A-Z0-9_]+) value=(\\S+)";
// The card id may be empty, hence \S* and not \S+.
inline constexpr string_view full_entity_created =
    "FULL_ENTITY - Creating ID=(\\d+) CardID=(\\S*)";
// The lazy .*? lets a name hold blanks or brackets: it grows until the rest fits in order. Zone is
// group 2, card group 3 and player group 4.
inline constexpr string_view full_entity_updated =
    "FULL_ENTITY - Updating \\[entityName=.*? id=(\\d+) zone=(\\w+) "
    "zonePos=\\d+ cardId=(\\S*) player=(\\d+)\\]";
inline constexpr string_view show_entity_by_id =
    "SHOW_ENTITY - Updating Entity=(\\d+) CardID=(\\S*)";
inline constexpr string_view show_entity_by_ref =
    "SHOW_ENTITY - Updating Entity=\\[entityName=.*? id=(\\d+) .*?\\] CardID=(\\S*)";
// Group 2 is the card before the change, from inside the reference; group 3 is the new card, which
// cannot be empty.
inline constexpr string_view change_entity =
    "CHANGE_ENTITY - Updating Entity=\\[entityName=.*? id=(\\d+) zone=\\w+ "
    "zonePos=\\d+ cardId=(\\S*) player=\\d+\\] CardID=(\\S+)";
// Its six groups go to tag_change in this order. Six is also the most that find_re has room for.
inline constexpr string_view tag_change_by_ref =
    "TAG_CHANGE Entity=\\[entityName=.*? id=(\\d+) zone=(\\w+) "
    "zonePos=\\d+ cardId=(\\S*) player=(\\d+)\\] "
    "tag=([A-Z0-9_]+) value=(\\S+)";
// Digits must follow "Entity=" directly, which rules out both a bracketed reference and
// GameEntity.
inline constexpr string_view tag_change_by_id =
    "TAG_CHANGE Entity=(\\d+) tag=([A-Z0-9_]+) value=(\\S+)";
inline constexpr string_view turn_change =
    "TAG_CHANGE Entity=GameEntity tag=TURN value=(\\d+)";
inline constexpr string_view send_choices =
    "GameState\\.SendChoices\\(\\) - id=\\d+ ChoiceType=(\\w+)";
inline constexpr string_view chosen_entity =
    "m_chosenEntities\\[\\d+\\]=\\[entityName=.*? id=(\\d+) .*?cardId=(\\S*) ";
inline constexpr string_view entity_choices_header =
    "GameState\\.DebugPrintEntityChoices\\(\\) - id=\\d+ .*?ChoiceType=(\\w+)";
inline constexpr string_view entity_choice =
    "GameState\\.DebugPrintEntityChoices\\(\\) -\\s+Entities\\[\\d+\\]="
    "\\[entityName=.*? cardId=(\\S*) ";
// Only blanks may follow the id up to the end of the line.
inline constexpr string_view options_header =
    "GameState\\.DebugPrintOptions\\(\\) - id=\\d+\\s*$";
inline constexpr string_view option_main_entity =
    "option \\d+ type=\\w+ mainEntity=\\[entityName=.*? cardId=(\\S+) player=\\d+\\]";
inline constexpr string_view option_target =
    "target \\d+ entity=\\[entityName=.*? id=(\\d+) .*?cardId=(\\S+) player=\\d+\\]";
inline constexpr string_view game_step =
    "TAG_CHANGE Entity=GameEntity tag=STEP value=(\\S+)";
inline constexpr string_view game_type =
    "GameState\\.DebugPrintGame\\(\\) - GameType=(\\w+)";

// The game's text may be in any script; the classes below follow Unicode, as
// the log is UTF-8 (so a digit or blank outside ASCII behaves as one).
inline constexpr string_view kWordClass =
    "[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}]";
inline constexpr string_view kSpaceSet =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";

// RE2 reads \d, \w and \s as ASCII only, so they are rewritten as Unicode classes: "id=(\d+)"
// becomes "id=(\p{Nd}+)". Other escapes keep their backslash. As \w, \s and \S turn into whole
// bracketed sets, a pattern must not use them inside a set of its own.
inline std::string unicode_pattern(string_view pat) {
  std::string out;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (pat[i] != '\\' || i + 1 == pat.size()) {
      out += pat[i];
      continue;
    }
    const char c = pat[++i];
    switch (c) {
      case 'd': out += "\\p{Nd}"; break;
      case 'w': out += kWordClass; break;
      case 's': out += '['; out += kSpaceSet; out += ']'; break;
      case 'S': out += "[^"; out += kSpaceSet; out += ']'; break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

}  // namespace kvn_parser::pattern
