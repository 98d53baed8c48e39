// The tavern shop, the local player's owned cards and the buff counters.
#include <gtest/gtest.h>

#include "log_lines.hpp"
#include "test_util.hpp"

namespace {

using namespace kvn_test;
using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A game whose local player (3) is known; it publishes two events.
Lines local_player_known() {
  // The events are the start and the pick, with no offer, since no choice lines precede the
  // answer. The HEALTH change is what links the picked card to player 3.
  return {create_game(), send_choices("MULLIGAN"), chosen("BG20_HERO_202"),
          tag_change("BG20_HERO_202", 76, "PLAY", 3, "HEALTH", "30")};
}

// Builds one options block with two decoys: BG_IGNORED hangs on an option before the drag-buy one
// and BG_AFTER_OTHER_OPTION on one after it, and neither may turn up in a shop event. The block
// isn't closed here; callers follow it with another options header or with a line such as kEnd.
Lines shop(const std::vector<std::pair<std::string, int>>& targets, bool drag_buy = true) {
  Lines l{options_header(), option("TB_BaconShop_Triples_01"), target("BG_IGNORED", 1),
          option(drag_buy ? "TB_BaconShop_DragBuy" : "TB_BaconShop_DragSell")};
  for (const auto& [card, id] : targets) l.push_back(target(card, id));
  l.push_back(option("TB_BaconShopTechUp02_Button"));
  l.push_back(target("BG_AFTER_OTHER_OPTION", 2));
  return l;
}

// Takes card ids that are already quoted and separated by commas; an empty text gives the empty
// array of a player who owns nothing any more.
std::string owned(const std::string& list) { return R"({"type":"owned_changed","card_ids":[)" + list + "]}"; }
std::string shop_event(const std::string& list) { return R"({"type":"shop_changed","card_ids":[)" + list + "]}"; }
// Health comes as text so that a counter without one can be written as null, while attack is wide
// enough for the 64-bit limit used below.
std::string counter(const std::string& kind, long long a, const std::string& h) {
  return R"({"type":"counter_changed","kind":")" + kind + R"(","attack":)" + std::to_string(a) +
         R"(,"health":)" + h + "}";
}

struct Scenario {
  const char* name;
  Lines lines;    // after local_player_known()
  Lines events;   // after its two events
};

class ShopOwnedCounters : public testing::TestWithParam<Scenario> {};

TEST_P(ShopOwnedCounters, PublishesExactlyTheseEvents) {
  const auto got = parse_lines(local_player_known() + GetParam().lines);
  // Guards the begin() + 2 below, which would run past the end if fewer than two events came out.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(Lines(got.begin() + 2, got.end()), GetParam().events);
}

// Follows the last options block so that the block is finished and its shop compared with the
// previous one.
const std::string kEnd = game_entity("TURN", "2");
// A tag change by id closes the open entity block (a TURN line does not).
const std::string kFlush = tag_change_id(1, "HEALTH", "1");

// Counter entities are ranked by the sum of both values, then by attack. Entity 90 with 2 and 2
// loses to 91 with 3 and 3; when 90 becomes 1 and 5, the sums tie at 6 and attack 3 keeps 91
// ahead, so nothing is published. Near the limit, 9223372036854775807 + 1 must still beat the 1 of
// entity 91, which a wrapped, negative sum wouldn't. In the owned row BG_A is held twice, so
// moving 51 away publishes nothing, and BG_A leaves the list only with 52.
const Scenario kScenarios[] = {
    {"shop_in_target_order_without_repeats",
     shop({{"BG_A", 10}, {"BG_B", 11}, {"BG_A", 12}, {"TB_NotAMinion", 13}}) + Lines{kEnd},
     {shop_event(R"("BG_A","BG_B")")}},
    {"local_hero_target_is_no_tavern_card",
     shop({{"BG20_HERO_202", 76}, {"BG_A", 10}, {"TB_BaconShop_HERO_01", 77}}) + shop({{"BG20_HERO_202", 76}}) +
         Lines{kEnd},
     {shop_event(R"("BG_A")")}},
    {"same_shop_in_another_order_is_not_republished",
     shop({{"BG_A", 10}, {"BG_B", 11}}) + shop({{"BG_B", 21}, {"BG_A", 20}}) + Lines{kEnd},
     {shop_event(R"("BG_A","BG_B")")}},
    {"no_drag_buy_or_no_minion_keeps_the_last_shop",
     shop({{"BG_A", 10}}) + shop({{"BG_C", 30}}, false) + shop({{"TB_X", 31}}) + shop({{"BG_A", 32}}) +
         Lines{kEnd},
     {shop_event(R"("BG_A")")}},
    {"second_header_finalizes_the_first_block",
     shop({{"BG_A", 10}}) + shop({{"BG_B", 11}}) + Lines{kEnd},
     {shop_event(R"("BG_A")"), shop_event(R"("BG_B")")}},
    {"options_header_allows_only_blanks_after_its_id",
     Lines{ts + "GameState.DebugPrintOptions() - id=5 more", option("TB_BaconShop_DragBuy"), target("BG_B", 11),
           kEnd, ts + "GameState.DebugPrintOptions() - id=4 \t\r", option("TB_BaconShop_DragBuy"),
           target("BG_A", 10), kEnd},
     {shop_event(R"("BG_A")")}},
    {"owned_cards_sorted_once_each_and_emptied",
     {full_entity_updating("BG_Z", 50, "HAND", 3), full_entity_updating("BG_A", 51, "PLAY", 3),
      full_entity_updating("BG_A", 52, "HAND", 3), full_entity_updating("BG_X", 53, "HAND", 4),
      tag_change("BG_Z", 50, "HAND", 3, "ZONE", "GRAVEYARD"), tag_change("BG_A", 51, "PLAY", 3, "ZONE", "SETASIDE"),
      tag_change("BG_A", 52, "HAND", 3, "ZONE", "GRAVEYARD")},
     {owned(R"("BG_Z")"), owned(R"("BG_A","BG_Z")"), owned(R"("BG_A")"), owned("")}},
    {"heroes_and_non_bg_cards_are_never_owned",
     {full_entity_updating("BG20_HERO_202", 60, "HAND", 3), full_entity_updating("TB_Coin", 61, "HAND", 3)},
     {}},
    {"a_card_of_the_last_shop_is_not_owned",
     shop({{"BG_S", 70}}) + Lines{kEnd, tag_change("BG_S", 70, "PLAY", 3, "ZONE", "HAND"),
                                  tag_change("BG_S", 71, "PLAY", 9, "CONTROLLER", "3")},
     {shop_event(R"("BG_S")"), owned(R"("BG_S")")}},
    {"blood_gem_block_publishes_one_event_per_value",
     {full_entity(90, "BG26_159pe"), block_tag("CONTROLLER", "3"), block_tag("TAG_SCRIPT_DATA_NUM_1", "2"),
      block_tag("TAG_SCRIPT_DATA_NUM_2", "2"), kFlush},
     {counter("blood_gem", 2, "0"), counter("blood_gem", 2, "2")}},
    {"strongest_counter_entity_wins_ties_by_attack",
     {full_entity(90, "BG26_159pe"), block_tag("CONTROLLER", "3"), block_tag("TAG_SCRIPT_DATA_NUM_1", "2"),
      block_tag("TAG_SCRIPT_DATA_NUM_2", "2"), full_entity(91, "BG26_159pe"), block_tag("CONTROLLER", "3"),
      block_tag("TAG_SCRIPT_DATA_NUM_1", "3"), block_tag("TAG_SCRIPT_DATA_NUM_2", "3"), kFlush,
      tag_change_id(90, "TAG_SCRIPT_DATA_NUM_1", "1"), tag_change_id(90, "TAG_SCRIPT_DATA_NUM_2", "5"),
      tag_change_id(90, "TAG_SCRIPT_DATA_NUM_2", "x")},
     {counter("blood_gem", 2, "0"), counter("blood_gem", 2, "2"), counter("blood_gem", 3, "3")}},
    {"undead_counter_has_no_health",
     {tag_change("BG25_011pe", 95, "SETASIDE", 3, "TAG_SCRIPT_DATA_NUM_1", "4"),
      tag_change("BG25_011pe", 96, "SETASIDE", 4, "TAG_SCRIPT_DATA_NUM_1", "9")},
     {counter("undead_attack", 4, "null")}},
    {"sums_near_the_64_bit_limits_do_not_overflow",
     {full_entity(90, "BG_ShopBuff"), block_tag("CONTROLLER", "3"),
      block_tag("TAG_SCRIPT_DATA_NUM_1", "9223372036854775807"), block_tag("TAG_SCRIPT_DATA_NUM_2", "1"), kFlush,
      tag_change("BG_ShopBuff", 91, "SETASIDE", 3, "TAG_SCRIPT_DATA_NUM_1", "1"),
      tag_change("BG_ShopBuff", 92, "SETASIDE", 3, "TAG_SCRIPT_DATA_NUM_1", "-9223372036854775808"),
      tag_change("BG_ShopBuff", 92, "SETASIDE", 3, "TAG_SCRIPT_DATA_NUM_2", "-9223372036854775808")},
     {counter("shop_buff", 9223372036854775807LL, "0"), counter("shop_buff", 9223372036854775807LL, "1")}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ShopOwnedCounters, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Entity 90 shows its card, controller and values before the hero's HEALTH change reveals player
// 3. Those lines aren't kept for later: the final change names 90 by id alone, and with nothing
// remembered about it, no counter event appears.
TEST(Counters, IgnoredUntilTheLocalPlayerIsKnown) {
  const Lines lines{create_game(), full_entity(90, "BG26_159pe"), block_tag("CONTROLLER", "3"),
                    block_tag("TAG_SCRIPT_DATA_NUM_1", "2"), send_choices("MULLIGAN"), chosen("BG20_HERO_202"),
                    tag_change("BG26_159pe", 90, "PLAY", 3, "TAG_SCRIPT_DATA_NUM_2", "7"),
                    tag_change("BG20_HERO_202", 76, "PLAY", 3, "HEALTH", "30"),
                    tag_change_id(90, "TAG_SCRIPT_DATA_NUM_1", "5")};
  const auto got = parse_lines(lines);
  EXPECT_EQ(Lines(got.begin() + 2, got.end()), Lines{});
}

// Both games bring in the same BG_A. The list must be emptied at the second start, or it would
// look unchanged and the sixth event would be missing; the emptying itself publishes no event, so
// game_start directly follows the first owned_changed.
TEST(Owned, ANewGameStartsEmptyWithoutAnnouncingIt) {
  const auto got = parse_lines(local_player_known() + Lines{full_entity_updating("BG_A", 50, "HAND", 3)} +
                               local_player_known() + Lines{full_entity_updating("BG_A", 50, "HAND", 3)});
  // Start, pick and owned cards for each of the two games make six; an extra empty owned_changed
  // would make seven.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[2], owned(R"("BG_A")"));
  EXPECT_EQ(got[3], R"({"type":"game_start","seed":null})");
  EXPECT_EQ(got[5], owned(R"("BG_A")"));
}

}  // namespace
