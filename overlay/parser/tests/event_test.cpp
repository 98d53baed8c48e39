// The compact JSON form of every event variant.
#include <gtest/gtest.h>

#include <limits>

#include "kvn_parser/event.hpp"

namespace {

using namespace kvn_parser;

// `json` is the exact text, so the order of the members and the absence of blanks are checked too.
struct Case {
  Event event;
  const char* json;
};

TEST(EventJson, EachVariantHasItsMembersInOrder) {
  // The rows take values at their limits: the largest 64-bit seed must keep all its digits, an
  // absent optional is null, an empty list is []. The smallest 64-bit number is written as
  // -9223372036854775807 - 1 because 9223372036854775808 does not fit the signed type before the
  // minus is applied.
  const Case cases[] = {
      {GameStart{}, R"({"type":"game_start","seed":null})"},
      {GameStart{std::numeric_limits<std::uint64_t>::max()},
       R"({"type":"game_start","seed":18446744073709551615})"},
      {Anomaly{4294967295u}, R"({"type":"anomaly","dbf_id":4294967295})"},
      {HeroesOffered{{"A", "B"}}, R"({"type":"heroes_offered","card_ids":["A","B"]})"},
      {HeroPicked{""}, R"({"type":"hero_picked","card_id":""})"},
      {ChoicesOffered{"trinket", {"X_MagicItem_1"}},
       R"({"type":"choices_offered","kind":"trinket","card_ids":["X_MagicItem_1"]})"},
      {ChoicesClosed{"trinket"}, R"({"type":"choices_closed","kind":"trinket"})"},
      {TechLevel{3}, R"({"type":"tech_level","level":3})"},
      {ShopChanged{{"BG1"}}, R"({"type":"shop_changed","card_ids":["BG1"]})"},
      {OwnedChanged{{}}, R"({"type":"owned_changed","card_ids":[]})"},
      {CounterChanged{"undead_attack", 4, std::nullopt},
       R"({"type":"counter_changed","kind":"undead_attack","attack":4,"health":null})"},
      {CounterChanged{"blood_gem", -9223372036854775807 - 1, 2},
       R"({"type":"counter_changed","kind":"blood_gem","attack":-9223372036854775808,"health":2})"},
      {GameOver{}, R"({"type":"game_over","place":null})"},
      {GameOver{255}, R"({"type":"game_over","place":255})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event), c.json);
}

TEST(EventJson, TextsAreEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(to_json(HeroPicked{"a\"b\\c\n\t\x01\x1f/é中"}),
            "{\"type\":\"hero_picked\",\"card_id\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/é中\"}");
}

}  // namespace
