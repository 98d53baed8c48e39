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
  return {create_game(),
          choices_header("MULLIGAN"),
          choice(H1, 75),
          choice(H2, 76),
          send_choices("MULLIGAN"),
          chosen(H2, 76),
          tag_change(H2, 76, "PLAY", 3, "HEALTH", "30")};
}
const Lines kPickedEvents = {kStart, R"({"type":"heroes_offered","card_ids":[")" + H1 + R"(",")" + H2 + R"("]})",
                             R"({"type":"hero_picked","card_id":")" + H2 + R"("})"};

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Scenario {
  const char* name;
  Lines lines;
  Lines events;
};

class Tracker : public testing::TestWithParam<Scenario> {};

TEST_P(Tracker, PublishesExactlyTheseEvents) {
  EXPECT_EQ(parse_lines(GetParam().lines), GetParam().events);
}

const Scenario kScenarios[] = {
    {"nothing_before_the_first_game",
     {choices_header("MULLIGAN"), choice(H1), send_choices("MULLIGAN"), chosen(H1),
      tag_change(H1, 75, "PLAY", 3, "PLAYER_TECH_LEVEL", "2"), game_entity("STEP", "FINAL_GAMEOVER")},
     {}},
    {"seed_completes_the_game_start_then_anomaly",
     {create_game(), header_tag("GAME_SEED", "1976584223"), header_tag("BACON_GLOBAL_ANOMALY_DBID", "101")},
     {R"({"type":"game_start","seed":1976584223})", R"({"type":"anomaly","dbf_id":101})"}},
    {"seed_after_anomaly_no_longer_completes_the_start",
     {create_game(), header_tag("BACON_GLOBAL_ANOMALY_DBID", "101"), header_tag("GAME_SEED", "5")},
     {kStart, R"({"type":"anomaly","dbf_id":101})"}},
    {"anomaly_that_does_not_convert_is_zero",
     {create_game(), header_tag("BACON_GLOBAL_ANOMALY_DBID", "-3")},
     {kStart, R"({"type":"anomaly","dbf_id":0})"}},
    {"header_ends_at_the_first_entity",
     {create_game(), full_entity(1, "GameEntity"), header_tag("GAME_SEED", "5"),
      header_tag("BACON_GLOBAL_ANOMALY_DBID", "101")},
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
     {create_game(), choices_header("MULLIGAN"), choice(""), game_entity("TURN", "1")},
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
    {"a_game_that_is_not_battlegrounds_publishes_only_its_start",
     {create_game(), game_type("GT_RANKED"), choices_header("MULLIGAN"), choice(H1), send_choices("MULLIGAN"),
      chosen(H1), game_entity("STEP", "FINAL_GAMEOVER"), create_game(), game_type("GT_BATTLEGROUNDS_DUO"),
      send_choices("MULLIGAN"), chosen(H1)},
     {kStart, kStart, R"({"type":"hero_picked","card_id":")" + H1 + R"("})"}},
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
     {create_game(), ts + "GameState.DebugPrintOptions() - GameState.DebugPrintPower() - TAG_CHANGE "
                          "Entity=GameEntity tag=STEP value=FINAL_GAMEOVER"},
     {kStart}},
    {"turn_line_leaves_the_entity_block_open",
     picked_h2() + Lines{full_entity(5, "BG26_159pe"), block_tag("CONTROLLER", "3"), game_entity("TURN", "7"),
                         block_tag("TAG_SCRIPT_DATA_NUM_1", "2"), tag_change_id(999, "HEALTH", "1")},
     kPickedEvents + Lines{R"({"type":"counter_changed","kind":"blood_gem","attack":2,"health":0})"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Tracker, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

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
  first.turns = 7;
  first.place = 2;
  first.tech_level = 4;
  EXPECT_EQ(p.games()[0], first);  // the seed came after the header had closed
  EXPECT_EQ(p.games()[1], kvn_parser::GameSummary{});
}

TEST(Conversions, NumbersFollowTheStrictDecimalForm) {
  struct Case {
    const char* level;
    Lines events;
  };
  const Case cases[] = {
      {"+5", {R"({"type":"tech_level","level":5})"}},
      {"255", {R"({"type":"tech_level","level":255})"}},
      {"256", {}},  // does not fit 8 bits: level 0, never a rise
      {"-1", {}},
      {"5x", {}},
      {"+", {}},
  };
  for (const auto& c : cases) {
    const auto got = parse_lines(picked_h2() + Lines{tag_change(H2, 76, "PLAY", 3, "PLAYER_TECH_LEVEL", c.level)});
    EXPECT_EQ(Lines(got.begin() + 3, got.end()), c.events) << c.level;
  }
}

TEST(BaseHero, CutsSkinThenLowerCaseTail) {
  const std::pair<const char*, const char*> cases[] = {
      {"X_HERO_12_SKIN_C", "X_HERO_12"}, {"X_HERO_12b", "X_HERO_12"}, {"X_HERO_12", "X_HERO_12"},
      {"abc", ""}, {"X_HERO_12b_SKIN_Dd", "X_HERO_12"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(kvn_parser::base_hero(in), out) << in;
}

}  // namespace
