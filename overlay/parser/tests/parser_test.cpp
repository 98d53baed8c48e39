// Routing and game tracking: each scenario is a few log lines and the events
// they must publish.
#include <gtest/gtest.h>

#include "log_lines.hpp"
#include "test_util.hpp"

namespace {

using namespace kvn_test;
using Lines = std::vector<std::string>;

const std::string H1 = "TB_BaconShop_HERO_01", H2 = "BG20_HERO_202", H3 = "BG22_HERO_305";
const std::string kStart = R"({"type":"game_start","seed":null})";

// Game start, hero offer of H1 and H2, H2 picked, and a tag change on the
// picked hero that makes player 3 the local player.
Lines picked_h2() {
  // Publishes three events: the start, the offer and the pick. There is no game type line, so the
  // start is held back until the offer and goes out just ahead of it. The last line publishes
  // nothing, but it ties H2 to player 3, whose tier and place changes are the ones that count from
  // then on.
  return {create_game(),
          choices_header("MULLIGAN"),
          choice(H1, 75),
          choice(H2, 76),
          send_choices("MULLIGAN"),
          chosen(H2, 76),
          tag_change(H2, 76, "PLAY", 3, "HEALTH", "30")};
}
// The offer keeps the order of the choice lines, H1 before H2. Constants at this level are
// initialised from top to bottom, so this one has to stay below H1, H2 and kStart and above the
// tables that copy it.
const Lines kPickedEvents = {kStart, R"({"type":"heroes_offered","card_ids":[")" + H1 + R"(",")" + H2 + R"("]})",
                             R"({"type":"hero_picked","card_id":")" + H2 + R"("})"};

// The left side is taken by value, so the caller's lists stay unchanged and sums can be chained. A
// bare braced list can't be an operand of +, hence the spelled-out Lines{...} in the tables.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Scenario {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  Lines lines;
  // The complete output in order, as JSON text; an empty list means that nothing at all may be
  // published.
  Lines events;
};

// Both test bodies below run for each row of both tables, so a new row is checked in one go and
// line by line.
class Tracker : public testing::TestWithParam<Scenario> {};

TEST_P(Tracker, PublishesExactlyTheseEvents) {
  EXPECT_EQ(parse_lines(GetParam().lines), GetParam().events);
}

// A reader that takes the settled events after every line gets the same ones.
TEST_P(Tracker, EventsTakenAsTheySettleAreTheSame) {
  kvn_parser::Parser p;
  std::vector<std::string> taken;
  for (const auto& l : GetParam().lines) {
    p.feed_line(l + "\n");
    // Taking must remove what it returns, or the same events would turn up again in p.events()
    // below. A start that can still gain a seed has to be withheld: in
    // a_released_start_is_still_completed_by_a_later_header_seed the type line comes first, and a
    // start taken right then would carry null instead of 42.
    for (const auto& e : p.take_settled_events()) taken.push_back(kvn_parser::to_json(e));
  }
  // Events that had not settled by the end of the input are still in the parser and complete the
  // list.
  for (const auto& e : p.events()) taken.push_back(kvn_parser::to_json(e));
  EXPECT_EQ(taken, GetParam().events);
}

// In the fallback offer, entities 80, 70, 90 and 99999999999 are all heroes in the hand; 90 lacks
// the draft tag and the last id is beyond 32 bits, so 70 and 80 remain and H1 comes first by id.
// In the tier row, 2 and 3 are published, the drop to 2 and player 4's level 6 are not, and 4 is.
// In the place row, 0 leaves the earlier 3 standing and the 1 belongs to player 4, so the game
// ends with place 3.
const Scenario kScenarios[] = {
    {"nothing_before_the_first_game",
     {choices_header("MULLIGAN"), choice(H1), send_choices("MULLIGAN"), chosen(H1),
      tag_change(H1, 75, "PLAY", 3, "PLAYER_TECH_LEVEL", "2"), game_entity("STEP", "FINAL_GAMEOVER")},
     {}},
    {"seed_completes_the_game_start_then_anomaly",
     {create_game(), header_tag("GAME_SEED", "1976584223"), header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"),
      game_type("GT_BATTLEGROUNDS")},
     {R"({"type":"game_start","seed":1976584223})", R"({"type":"anomaly","dbf_id":101})"}},
    {"anomaly_that_does_not_convert_is_zero",
     {create_game(), header_tag("BACON_GLOBAL_ANOMALY_DBID", "-3"), game_type("GT_BATTLEGROUNDS")},
     {kStart, R"({"type":"anomaly","dbf_id":0})"}},
    {"header_ends_at_the_first_entity",
     {create_game(), full_entity(1, "GameEntity"), header_tag("GAME_SEED", "5"),
      header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"), game_type("GT_BATTLEGROUNDS")},
     {kStart}},
    {"hero_offer_and_pick", picked_h2(), kPickedEvents},
    {"same_offer_again_is_not_republished",
     picked_h2() + Lines{choices_header("MULLIGAN"), choice(H1), choice(H2), game_entity("TURN", "1")},
     kPickedEvents},
    {"offer_cut_short_by_another_choice_header_is_dropped",
     {create_game(), choices_header("MULLIGAN"), choice(H1), choices_header("MULLIGAN"), choice(H3),
      game_entity("TURN", "1")},
     {kStart, R"({"type":"heroes_offered","card_ids":[")" + H3 + R"("]})"}},
    {"choice_entry_with_empty_card_id_adds_nothing",
     {create_game(), game_type("GT_BATTLEGROUNDS"), choices_header("MULLIGAN"), choice(""), game_entity("TURN", "1")},
     {kStart}},
    {"fallback_offer_from_pickable_hero_blocks_in_entity_order",
     {create_game(), full_entity(80, H2), block_tag("CARDTYPE", "HERO"), block_tag("ZONE", "HAND"),
      block_tag("BACON_HERO_CAN_BE_DRAFTED", "1"), full_entity(70, H1), block_tag("CARDTYPE", "HERO"),
      block_tag("BACON_HERO_CAN_BE_DRAFTED", "1"), block_tag("ZONE", "HAND"),
      full_entity(90, H3), block_tag("CARDTYPE", "HERO"), block_tag("ZONE", "HAND"),
      full_entity(99999999999, H3), block_tag("CARDTYPE", "HERO"), block_tag("ZONE", "HAND"),
      block_tag("BACON_HERO_CAN_BE_DRAFTED", "1"), send_choices("MULLIGAN")},
     {kStart, R"({"type":"heroes_offered","card_ids":[")" + H1 + R"(",")" + H2 + R"("]})"}},
    {"hero_chosen_with_empty_card_id",
     {create_game(), send_choices("MULLIGAN"), chosen("")},
     {kStart, R"({"type":"hero_picked","card_id":""})"}},
    {"offered_hero_replaced_by_the_game_is_republished",
     picked_h2() + Lines{power("CHANGE_ENTITY - Updating Entity=" + entity_ref(H1, 75, "HAND", 3) +
                               " CardID=TB_BaconShop_HERO_01b")},
     kPickedEvents + Lines{R"({"type":"heroes_offered","card_ids":["TB_BaconShop_HERO_01b",")" + H2 +
                           R"("]})"}},
    {"trinket_offer_once_and_its_answer",
     {create_game(), choices_header("GENERAL"), choice("BG30_MagicItem_1"), choice("BG30_MagicItem_2"),
      send_choices("GENERAL"), choices_header("GENERAL"), choice("BG30_MagicItem_1"),
      choice("BG30_MagicItem_2"), send_choices("GENERAL"), send_choices("GENERAL"),
      choices_header("GENERAL"), choice("BG30_MagicItem_3"), choice("BG30_Discover"), send_choices("GENERAL")},
     {kStart, R"({"type":"choices_offered","kind":"trinket","card_ids":["BG30_MagicItem_1","BG30_MagicItem_2"]})",
      R"({"type":"choices_closed","kind":"trinket"})"}},
    {"tier_only_rises_and_a_skin_identifies_the_local_hero",
     {create_game(), send_choices("MULLIGAN"), chosen("BG20_HERO_202"),
      tag_change("BG20_HERO_202_SKIN_C", 76, "PLAY", 3, "PLAYER_TECH_LEVEL", "2"),
      tag_change("BG20_HERO_202b", 76, "PLAY", 3, "PLAYER_TECH_LEVEL", "3"),
      tag_change("BG20_HERO_202", 76, "PLAY", 3, "PLAYER_TECH_LEVEL", "2"),
      tag_change("BG21_HERO_000", 77, "PLAY", 4, "PLAYER_TECH_LEVEL", "6"),
      tag_change("BG20_HERO_202", 76, "PLAY", 3, "PLAYER_TECH_LEVEL", "4")},
     {kStart, R"({"type":"hero_picked","card_id":"BG20_HERO_202"})", R"({"type":"tech_level","level":2})",
      R"({"type":"tech_level","level":3})", R"({"type":"tech_level","level":4})"}},
    {"place_zero_is_ignored_and_game_over_reports_the_last_place",
     picked_h2() + Lines{tag_change(H2, 76, "PLAY", 3, "PLAYER_LEADERBOARD_PLACE", "3"),
                         tag_change(H2, 76, "PLAY", 3, "PLAYER_LEADERBOARD_PLACE", "0"),
                         tag_change("BG21_HERO_000", 77, "PLAY", 4, "PLAYER_LEADERBOARD_PLACE", "1"),
                         tag_change(H1, 1, "PLAY", 1, "STEP", "FINAL_GAMEOVER")},
     kPickedEvents + Lines{R"({"type":"game_over","place":3})"}},
    {"game_entity_step_ends_the_game_each_time",
     {create_game(), full_entity(1, "X"), game_entity("STEP", "MAIN_READY"),
      game_entity("STEP", "FINAL_GAMEOVER"), game_entity("STEP", "FINAL_GAMEOVER")},
     {kStart, R"({"type":"game_over","place":null})", R"({"type":"game_over","place":null})"}},
    {"game_type_before_any_game_marks_nothing",
     {game_type("GT_RANKED"), create_game(), send_choices("MULLIGAN"), chosen(H1)},
     {kStart, R"({"type":"hero_picked","card_id":")" + H1 + R"("})"}},
    {"invalid_utf8_is_read_with_replacement_characters",
     {create_game(), choices_header("MULLIGAN"),
      ts + "GameState.DebugPrintEntityChoices() -   Entities[0]=[entityName=Fran\xe7ois id=75 zone=HAND "
           "zonePos=1 cardId=H\xff" "1 player=1]",
      send_choices("MULLIGAN")},
     {kStart, "{\"type\":\"heroes_offered\",\"card_ids\":[\"H\xef\xbf\xbd" "1\"]}"}},
    {"options_marker_wins_over_other_markers",
     {create_game(), game_type("GT_BATTLEGROUNDS"), ts + "GameState.DebugPrintOptions() - GameState.DebugPrintPower() - TAG_CHANGE "
                          "Entity=GameEntity tag=STEP value=FINAL_GAMEOVER"},
     {kStart}},
    {"turn_line_leaves_the_entity_block_open",
     picked_h2() + Lines{full_entity(5, "BG26_159pe"), block_tag("CONTROLLER", "3"), game_entity("TURN", "7"),
                         block_tag("TAG_SCRIPT_DATA_NUM_1", "2"), tag_change_id(999, "HEALTH", "1")},
     kPickedEvents + Lines{R"({"type":"counter_changed","kind":"blood_gem","attack":2,"health":0})"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Tracker, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The game start waits for the game's type: Battlegrounds (duos included)
// publishes it with its seed and header events, any other type drops the whole
// game, and a log without the type line publishes it before the game's next event.
const std::string kSeeded = R"({"type":"game_start","seed":42})";
const std::string kAnomaly = R"({"type":"anomaly","dbf_id":101})";
const std::string kPickedH1 = R"({"type":"hero_picked","card_id":")" + H1 + R"("})";
// The place is null, not 0, when no leaderboard place was seen for the local player.
const std::string kOverNull = R"({"type":"game_over","place":null})";
// The first entity closes the header, so a type line added after header() is no longer part of it
// and must still release or drop the held start. The TURN line shows that an ordinary line of play
// doesn't release it.
Lines header() {
  return {create_game(), header_tag("GAME_SEED", "42"), header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"),
          full_entity(1, "GameEntity"), game_entity("TURN", "1")};
}
Lines pick_h1() { return {send_choices("MULLIGAN"), chosen(H1)}; }

// GT_BATTLEGROUNDS and its _DUO and _FRIENDLY forms release the start; GT_BACON, GT_RANKED and
// GT_CASUAL drop the game, and a later type line doesn't undo that. The drop ends at the next
// create_game, so ranked followed by Battlegrounds yields only the second game's events. A start
// still held is thrown away there too: the game with seed 7 gets neither a type nor an event, and
// only seed 42 of the following game appears.
const Scenario kHeldStart[] = {
    {"battlegrounds_publishes_the_start_with_seed_and_anomaly",
     header() + Lines{game_type("GT_BATTLEGROUNDS")}, {kSeeded, kAnomaly}},
    {"duos_is_battlegrounds", header() + Lines{game_type("GT_BATTLEGROUNDS_DUO")} + pick_h1(),
     {kSeeded, kAnomaly, kPickedH1}},
    {"friendly_battlegrounds_is_battlegrounds", header() + Lines{game_type("GT_BATTLEGROUNDS_FRIENDLY")},
     {kSeeded, kAnomaly}},
    {"nothing_is_published_before_the_type_is_known", header(), {}},
    {"ranked_publishes_nothing_at_all",
     header() + Lines{game_type("GT_RANKED"), choices_header("MULLIGAN"), choice(H1)} + pick_h1() +
         Lines{tag_change(H1, 75, "PLAY", 1, "PLAYER_TECH_LEVEL", "2"), game_entity("STEP", "FINAL_GAMEOVER")},
     {}},
    {"a_type_that_only_resembles_battlegrounds_is_not",
     header() + Lines{game_type("GT_BACON")} + pick_h1(), {}},
    {"without_a_type_line_the_next_event_publishes_the_start_first", header() + pick_h1(),
     {kSeeded, kAnomaly, kPickedH1}},
    {"without_a_type_line_game_over_publishes_the_start_first",
     {create_game(), header_tag("GAME_SEED", "42"), game_entity("STEP", "FINAL_GAMEOVER")}, {kSeeded, kOverNull}},
    {"seed_after_the_anomaly_still_travels_with_the_held_start",
     {create_game(), header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"), header_tag("GAME_SEED", "42"),
      game_type("GT_BATTLEGROUNDS")},
     {kSeeded, kAnomaly}},
    {"a_released_start_is_still_completed_by_a_later_header_seed",
     {create_game(), game_type("GT_BATTLEGROUNDS"), header_tag("GAME_SEED", "42")}, {kSeeded}},
    {"ranked_then_battlegrounds_publishes_only_the_second_game",
     header() + Lines{game_type("GT_RANKED")} + pick_h1() + header() + Lines{game_type("GT_BATTLEGROUNDS")} +
         pick_h1(),
     {kSeeded, kAnomaly, kPickedH1}},
    {"battlegrounds_then_ranked_stops_publishing_at_the_second_start",
     header() + Lines{game_type("GT_BATTLEGROUNDS")} + pick_h1() + header() + Lines{game_type("GT_CASUAL")} +
         pick_h1(),
     {kSeeded, kAnomaly, kPickedH1}},
    {"a_game_left_untyped_and_silent_is_dropped_at_the_next_start",
     Lines{create_game(), header_tag("GAME_SEED", "7")} + header() + Lines{game_type("GT_BATTLEGROUNDS")},
     {kSeeded, kAnomaly}},
    {"a_second_type_line_does_not_revive_a_dropped_game",
     header() + Lines{game_type("GT_RANKED"), game_type("GT_BATTLEGROUNDS")} + pick_h1(),
     {}},
};

// A second instantiation of the same suite needs a prefix of its own, here HeldStart beside
// Scenarios.
INSTANTIATE_TEST_SUITE_P(HeldStart, Tracker, testing::ValuesIn(kHeldStart),
                         [](const auto& info) { return std::string(info.param.name); });

// A summary is completed when the next create_game ends its game: three starts are fed here, so
// two games are finished and the third, still running, isn't counted. No game over line is needed
// for that.
TEST(Games, FinishedGamesKeepTheirSummary) {
  kvn_parser::Parser p;
  for (const auto& l : picked_h2() + Lines{header_tag("GAME_SEED", "9"), game_entity("TURN", "5"),
                                           tag_change(H2, 76, "PLAY", 3, "PLAYER_TECH_LEVEL", "4"),
                                           tag_change(H2, 76, "PLAY", 3, "PLAYER_LEADERBOARD_PLACE", "2"),
                                           game_entity("TURN", "7"), create_game(), create_game()}) {
    p.feed_line(l + "\n");
  }
  ASSERT_EQ(p.games().size(), 2u);
  kvn_parser::GameSummary first;
  first.heroes_offered = {H1, H2};
  first.hero = H2;
  // The TURN lines say 5 and then 7: the value of the last one is kept, not the number of lines.
  first.turns = 7;
  first.place = 2;
  first.tech_level = 4;
  EXPECT_EQ(p.games()[0], first);  // the seed came after the header had closed
  // A game with no line between its start and the next one still gets an entry, holding defaults
  // throughout.
  EXPECT_EQ(p.games()[1], kvn_parser::GameSummary{});
}

TEST(Conversions, NumbersFollowTheStrictDecimalForm) {
  struct Case {
    const char* level;
    Lines events;
  };
  // A leading plus is accepted when digits follow, so +5 gives 5 while a lone + gives no level.
  // 255 is the largest value of 8 bits, and trailing text as in 5x rejects the whole number
  // instead of yielding 5.
  const Case cases[] = {
      {"+5", {R"({"type":"tech_level","level":5})"}},
      {"255", {R"({"type":"tech_level","level":255})"}},
      {"256", {}},  // does not fit 8 bits: level 0, never a rise
      {"-1", {}},
      {"5x", {}},
      {"+", {}},
  };
  for (const auto& c : cases) {
    // parse_lines builds a new parser for each case; in a shared one, the 255 of the second case
    // would keep any later value from being a rise.
    const auto got = parse_lines(picked_h2() + Lines{tag_change(H2, 76, "PLAY", 3, "PLAYER_TECH_LEVEL", c.level)});
    EXPECT_EQ(Lines(got.begin() + 3, got.end()), c.events) << c.level;
  }
}

// The order matters for X_HERO_12b_SKIN_Dd: cutting from _SKIN_ leaves X_HERO_12b, and removing
// the lower-case tail then leaves X_HERO_12. The other way round, only the final d would go before
// the cut, and the b would survive. A text of lower-case letters alone, such as abc, is used up
// entirely.
TEST(BaseHero, CutsSkinThenLowerCaseTail) {
  const std::pair<const char*, const char*> cases[] = {
      {"X_HERO_12_SKIN_C", "X_HERO_12"}, {"X_HERO_12b", "X_HERO_12"}, {"X_HERO_12", "X_HERO_12"},
      {"abc", ""}, {"X_HERO_12b_SKIN_Dd", "X_HERO_12"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kvn_parser::base_hero(in), out) << in;
}

}  // namespace
