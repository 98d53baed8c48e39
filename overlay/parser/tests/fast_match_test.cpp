// The hand-written matchers give RE2's answers, groups included.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fast_check.hpp"
#include "log_lines.hpp"
#include "recognisers.hpp"
#include "text_search.hpp"

namespace {

TEST(FastMatch, AgreesWithRe2OnAwkwardLines) {
  // The lines put trouble where a matcher must choose: names that contain field names or whole
  // statements, empty values, cut-off ends, repeated statements, and multi-byte characters in
  // place of digits, blanks or word characters. One literal is split after \xa0 because the E that
  // follows is a hex digit and would be read as part of the escape.
  const std::string awkward[] = {
      kvn_test::tag_change("BG_A", 5, "PLAY", 3, "ZONE", "HAND"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=a id=x] id=7 zone=PLAY zonePos=0 cardId= player=2] "
                      "tag=ZONE value=HAND"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=Fran\xc3\xa7ois id=7 zone=PLAY zonePos=0 cardId=X "
                      "player=2] tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x id=7 zone=PL\xc3\x80Y zonePos=0 cardId=X player=2] "
                      "tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x id=7 zone=PLAY zonePos=0 cardId=X\xe3\x80\x80 "
                      "player=2] tag=A value=B\xc2\xa0tail"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x\n id=7 zone=PLAY zonePos=0 cardId=X player=2] tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=TAG_CHANGE Entity=[entityName= id=7 zone=A zonePos=1 "
                      "cardId= player=1] tag=T value=v"),
      kvn_test::power("-\t- tag=A value=\xd9\xa3 -  tag=ZONE value=PLAY"),
      kvn_test::power("TAG_CHANGE Entity=\xd9\xa3 tag=A value=1 TAG_CHANGE Entity=12 tag=B value=2"),
      kvn_test::power("FULL_ENTITY - Creating ID=12 CardID=\r\n"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=12 CardID=BG_X extra"),
      kvn_test::game_entity("TURN", "12x"),
      kvn_test::game_entity("STEP", ""),
      kvn_test::option("TB_BaconShop_DragBuy"),
      "option 1 type=POWER mainEntity=[entityName=a cardId=b player=1] option 2 type=X mainEntity=[entityName= "
      "cardId=C player=2]",
      "option 1 type=\xc3\xa9 mainEntity=[entityName= cardId=C player=2]",
      kvn_test::full_entity_updating("BG_A", 7, "PLAY", 2),
      kvn_test::power("FULL_ENTITY - Updating [entityName=a id=7 zone=PLAY zonePos=1 cardId= player=2 "
                      "id=8 zone=HAND zonePos=2 cardId=B player=3]"),
      kvn_test::power("CHANGE_ENTITY - Updating Entity=" + kvn_test::entity_ref("BG_A", 5, "PLAY", 3) +
                      " CardID=BG_B"),
      kvn_test::power("CHANGE_ENTITY - Updating Entity=[entityName=x id=5 zone=PLAY zonePos=1 cardId=A player=3] "
                      "CardID= CHANGE_ENTITY - Updating Entity=[entityName=y id=6 zone=P zonePos=1 cardId=B "
                      "player=3] CardID=\xe2\x80\x83"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=" + kvn_test::entity_ref("BG_A", 5, "PLAY", 3) +
                      " CardID=BG_B"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=9 "
                      "zone=SETASIDE zonePos=0 cardId= player=10] CardID=EX1_162o"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=[entityName=a id=x id=\xd9\xa3 id=12 ] CardID=] CardID=Z"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=[entityName=a id=1 ] CardID"),
      kvn_test::chosen("BG_HERO_1"),
      "m_chosenEntities[0]=[entityName=a id=1 cardId=cardId=cardId=X\tcardId=Y id=2 cardId=Z ",
      "m_chosenEntities[0]=[entityName=a id=1 cardId=cardId=cardId=X\t",
      "m_chosenEntities[x]=[entityName=a id=1 cardId=A m_chosenEntities[2]=[entityName=b id=3 cardId=B ",
      "m_chosenEntities[0]=[entityName=a id=1 cardId=\xc3\xa9 ",
      kvn_test::target("BG_A", 12),
      "target 0 entity=[entityName=a id=4 cardId=cardId= player=1] cardId=Q player=2]",
      "target 0 entity=[entityName=a id=4 cardId=X player=] id=5 cardId=Y player=9]",
      "target 0 entity=[entityName=a id=4\n cardId=X player=1]",
      kvn_test::choices_header("HERO"),
      "GameState.DebugPrintEntityChoices() - id=1 ChoiceType= ChoiceType=\xc3\xa9",
      "GameState.DebugPrintEntityChoices() - id=x GameState.DebugPrintEntityChoices() - id=2 ChoiceType=A",
      kvn_test::choice("BG_HERO_2"),
      "GameState.DebugPrintEntityChoices() -\xc2\xa0" "Entities[0]=[entityName=a cardId=B ",
      "GameState.DebugPrintEntityChoices() -   Entities[0]=[entityName=a cardId=B",
      kvn_test::send_choices("MULLIGAN"),
      "GameState.SendChoices() - id=1 ChoiceType=\xd9\xa3",
      kvn_test::options_header(3),
      kvn_test::options_header(3) + " \t\r",
      kvn_test::options_header(3) + " x",
      kvn_test::options_header(3) + "\xc2\xa0",
      kvn_test::game_type("GT_BATTLEGROUNDS"),
      kvn_test::game_type("") + " GameState.DebugPrintGame() - GameType=GT_X",
  };
  // Each matcher meets all the lines, not only those of its own kind, so a wrong match shows up as
  // well as a missed one.
  for (const auto& c : kvn_parser::fast::checked_matchers()) {
    // RE2 is built from the matcher's own pattern, so a change to the pattern changes the expected
    // answers with it.
    const RE2 re(kvn_parser::pattern::unicode_pattern(c.pattern), kvn_parser::fast::checked_options());
    ASSERT_TRUE(re.ok()) << c.name;
    for (const auto& line : awkward) {
      // disagreement() returns a description, and an empty one means that both gave the same
      // answer. Each line is tried with and without a final newline, as that can change where a
      // match at the end stops.
      EXPECT_EQ(kvn_parser::fast::disagreement(c, re, line), "") << line;
      EXPECT_EQ(kvn_parser::fast::disagreement(c, re, line + "\n"), "") << line;
    }
  }
}

// The game's own lines are answered without RE2, whatever script the names are in.
TEST(FastMatch, AnswersTheGamesLinesItself) {
  const std::string chinese = "\xe9\x98\xbf\xe5\x85\x8b\xe8\x90\xa8";
  // Pairs a matcher's name with a line it must accept by itself.
  const std::pair<const char*, std::string> cases[] = {
      {"tag_value", kvn_test::block_tag("ZONE", "PLAY")},
      {"full_entity_created", kvn_test::full_entity(12, "BG_A")},
      {"full_entity_updated", kvn_test::full_entity_updating("BG_A", 7, "PLAY", 2)},
      {"show_entity_by_id", kvn_test::power("SHOW_ENTITY - Updating Entity=12 CardID=BG_X")},
      {"show_entity_by_ref", kvn_test::power("SHOW_ENTITY - Updating Entity=[entityName=UNKNOWN ENTITY "
                                             "[cardType=INVALID] id=239 zone=SETASIDE zonePos=0 cardId= "
                                             "player=10] CardID=EX1_162o")},
      {"change_entity", kvn_test::power("CHANGE_ENTITY - Updating Entity=" +
                                        kvn_test::entity_ref("BG_A", 5, "PLAY", 3, chinese) + " CardID=BG_B")},
      {"tag_change_by_ref", kvn_test::tag_change("BG_A", 5, "PLAY", 3, "ZONE", "HAND")},
      {"tag_change_by_id", kvn_test::tag_change_id(5, "ZONE", "HAND")},
      {"turn_change", kvn_test::game_entity("TURN", "3")},
      {"game_step", kvn_test::game_entity("STEP", "MAIN_READY")},
      {"send_choices", kvn_test::send_choices("MULLIGAN")},
      {"chosen_entity", kvn_test::chosen("BG_HERO_1")},
      {"entity_choices_header", kvn_test::choices_header("MULLIGAN")},
      {"entity_choice", kvn_test::choice("BG_HERO_2")},
      {"options_header", kvn_test::options_header(3)},
      {"option_main_entity", kvn_test::option("TB_BaconShop_DragBuy")},
      {"option_target", kvn_test::target("BG_A", 12)},
      {"game_type", kvn_test::game_type("GT_BATTLEGROUNDS")},
  };
  std::size_t seen = 0;
  for (const auto& c : kvn_parser::fast::checked_matchers()) {
    for (const auto& [name, line] : cases) {
      if (c.name != std::string_view(name)) continue;
      ++seen;
      // A fresh set of groups for each call keeps one matcher's results from reaching the next.
      kvn_parser::fast::Groups g;
      // Agreement with RE2 is not enough here: any answer but a plain yes fails.
      EXPECT_EQ(c.fast(line, g), kvn_parser::fast::yes) << name << ": " << line;
    }
  }
  // A misspelt or renamed matcher would match no entry and go unchecked; the count then falls
  // short of the table's size.
  EXPECT_EQ(seen, std::size(cases));
}

// The marker scan against plain searches, with each text at every offset and
// cut at every length (the scan reads sixteen bytes at a time).
TEST(FindMarkers, FindsWhatPlainSearchesFind) {
  // The slow reference for the scan, using one plain search per marker. A marker added to the scan
  // has to be added here and to both tuples below, or it goes untested.
  const auto plain = [](std::string_view t) {
    kvn_parser::Markers m;
    for (std::size_t at = t.find("GameState."); at != std::string_view::npos; at = t.find("GameState.", at + 1)) {
      // "GameState." is 10 characters long, so `rest` begins with the name of the method that
      // wrote the line.
      const std::string_view rest = t.substr(at + 10);
      if (rest.starts_with("DebugPrintPower()")) {
        m.power = true;
        // "DebugPrintPower()" has 17 characters, and CREATE_GAME counts only directly after it.
        // The |= keeps a flag that an earlier "GameState." in the same text has set.
        m.create_game |= rest.substr(17).starts_with(" - CREATE_GAME");
      }
      m.send |= rest.starts_with("SendChoices()");
      m.entity |= rest.starts_with("DebugPrintEntityChoices()");
      m.options |= rest.starts_with("DebugPrintOptions()");
      m.game |= rest.starts_with("DebugPrintGame()");
    }
    // These three are looked for anywhere in the text, with or without a "GameState." before them.
    m.tag_change = t.find("TAG_CHANGE") != std::string_view::npos;
    m.entity_statement = t.find("_ENTITY - ") != std::string_view::npos;
    m.game_entity_tag = t.find("TAG_CHANGE Entity=GameEntity tag=") != std::string_view::npos;
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and never reach
    // the limit without the cast.
    m.ascii = std::none_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return m;
  };
  // Besides whole markers the texts hold near misses: "_ENTITY -" without its last blank, directly
  // followed by the whole one, and "GameEntity tag" without the "=". The last text has non-ASCII
  // bytes on both sides of a marker.
  const std::string texts[] = {
      "GameState.DebugPrintPower() - CREATE_GAME",
      "GameState.DebugPrintPower() -     TAG_CHANGE Entity=GameEntity tag=TURN value=3 ",
      "GameState.SendChoices() - GameState.DebugPrintEntityChoices() GameState.DebugPrintOptions()",
      "GameState.DebugPrintGame() - SHOW_ENTITY - Updating Entity=1 GameStateGame_ENTITY -_ENTITY - ",
      "Ga_C_E_ENTITY -TAG_CHANGETAG_CHANGE Entity=GameEntity tag",
      "\xc3\xa9TAG_CHANGE\xc3\xa9",
  };
  for (const auto& text : texts) {
    // Forty-one shifts cover more than two blocks of sixteen bytes, so a marker gets to start at
    // each position in a block and to lie across a border.
    for (std::size_t shift = 0; shift <= 40; ++shift) {
      const std::string shifted = std::string(shift, 'x') + text;
      for (std::size_t len = 0; len <= shifted.size(); ++len) {
        // The view ends at the cut, but the rest of the text still follows in memory. For a text
        // cut after "TAG_CHANG" the E is the next byte, so a scan that looked past the end would
        // report a marker that is not in the view.
        const std::string_view t(shifted.data(), len);
        const kvn_parser::Markers want = plain(t);
        // Both versions of the scan face the same expectation, so they are also held equal to each
        // other.
        for (const auto& got : {kvn_parser::find_markers(t), kvn_parser::find_markers_portable(t)}) {
          // An ASSERT stops at the first difference; these nested loops could otherwise print
          // thousands of failures.
          ASSERT_EQ(std::tie(got.power, got.create_game, got.send, got.entity, got.options, got.game, got.tag_change,
                             got.entity_statement, got.game_entity_tag, got.ascii),
                    std::tie(want.power, want.create_game, want.send, want.entity, want.options, want.game,
                             want.tag_change, want.entity_statement, want.game_entity_tag, want.ascii))
              << "'" << t << "'";
        }
      }
    }
  }
}

TEST(TextSearch, FindsWhatStringViewFinds) {
  // The text repeats beginnings of the needles, such as "GameState.GameStat" before the second
  // "GameState.", so a search must recover from a partial match.
  const std::string base = "GameState.GameStat GameState.x TAG_CHANGE Entity=[entityName= id= id=1";
  const std::string_view needles[] = {"GameState.", "TAG_CHANGE", " id=", "x", "=1", "", "none here at all"};
  for (std::size_t len = 0; len <= base.size(); ++len) {
    const std::string_view t(base.data(), len);
    for (const auto n : needles) {
      // `from` runs one past the end on purpose. With len 5 an empty needle is found at 5 when
      // starting from 5, but starting from 6 gives npos, and find() must follow string_view in
      // both.
      for (std::size_t from = 0; from <= len + 1; ++from) {
        ASSERT_EQ(kvn_parser::text::find(t, n, from), t.find(n, from)) << len << " " << n << " " << from;
      }
    }
  }
}

}  // namespace
