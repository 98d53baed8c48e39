/*
 * Feeds hand-written log lines into a card fact collector and checks what it gathered about each
 * card. Order matters: an indented tag line speaks of the entity statement before it, so the two
 * must be fed together. Facts are kept per card id, joined over the entities that carry it, and
 * read once after the last line.
 */
#include "kvn_parser/card_facts.hpp"

#include <gtest/gtest.h>

namespace {

using kvn_parser::CardFactCollector;

// The result points into the given list, or is null when no fact has that id, so the list must
// outlive its use.
const kvn_parser::CardFact* find(const std::vector<kvn_parser::CardFact>& facts, const std::string& id) {
  for (const auto& f : facts) {
    if (f.card_id == id) return &f;
  }
  return nullptr;
}

TEST(CardFacts, BlocksMentionsAndDbfIdsFromTheirCreators) {
  CardFactCollector c;
  const char* p = "D 13:55:58.6187290 GameState.DebugPrintPower() - ";
  for (const std::string line : {
           "CREATE_GAME",
           "    FULL_ENTITY - Creating ID=375 CardID=BG20_100",
           "        tag=CARDTYPE value=MINION",
           "        tag=TECH_LEVEL value=1",
           "        tag=CARDRACE value=QUILBOAR ",
           "    TAG_CHANGE Entity=[entityName=Razorfen Geomancer id=375 zone=PLAY zonePos=1 cardId=BG20_100 player=10] tag=ATK value=4",
           // An enchantment made by entity 375 names its creator's dbf id.
           "    FULL_ENTITY - Creating ID=400 CardID=BG20_100e",
           "        tag=CARDTYPE value=ENCHANTMENT",
           "        tag=CREATOR value=375",
           "        tag=CREATOR_DBID value=70143",
           "    FULL_ENTITY - Creating ID=401 CardID=BG23_000",
           "        tag=CARDTYPE value=MINION",
           "        tag=CARDRACE value=PET",
           "        tag=TECH_LEVEL value=9",
           // A hidden entity says nothing of a card.
           "    FULL_ENTITY - Creating ID=402 CardID=",
           "        tag=CARDTYPE value=MINION",
           "    FULL_ENTITY - Updating [entityName=Reservas [de] ánima id=356 zone=PLAY zonePos=0 cardId=BG27_Anomaly_822 player=1] CardID=BG27_Anomaly_822",
           "        tag=CARDTYPE value=BATTLEGROUND_ANOMALY",
           "    TAG_CHANGE Entity=GameEntity tag=BACON_GLOBAL_ANOMALY_DBID value=103113 ",
           "    SHOW_ENTITY - Updating Entity=401 CardID=BG23_000",
           "        tag=CARDRACE value=NAGA",
       }) {
    c.feed_line(p + line + "\n");
  }
  auto facts = c.facts();
  const auto* geo = find(facts, "BG20_100");
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->card_type, "MINION");
  EXPECT_EQ(geo->tech_level, 1);
  EXPECT_EQ(geo->races, std::vector<std::string>{"QUILBOAR"});
  EXPECT_EQ(geo->name, "Razorfen Geomancer");
  // Entity 400 has CREATOR 375 and CREATOR_DBID 70143; entity 375 is BG20_100, so the number goes
  // to that card and not to the enchantment BG20_100e.
  EXPECT_EQ(geo->dbf_id, 70143u);
  const auto* naga = find(facts, "BG23_000");
  ASSERT_NE(naga, nullptr);
  EXPECT_FALSE(naga->tech_level.has_value());  // 9 is no tavern tier
  // Entity 401 is created with PET and later shown with NAGA: both races are kept, in alphabetical
  // order and not in order of arrival.
  EXPECT_EQ(naga->races, (std::vector<std::string>{"NAGA", "PET"}));
  EXPECT_FALSE(naga->dbf_id.has_value());
  const auto* anomaly = find(facts, "BG27_Anomaly_822");
  ASSERT_NE(anomaly, nullptr);
  EXPECT_EQ(anomaly->name, "Reservas [de] ánima");
  // The number comes from the game entity's BACON_GLOBAL_ANOMALY_DBID tag and goes to the card
  // whose type is BATTLEGROUND_ANOMALY.
  EXPECT_EQ(anomaly->dbf_id, 103113u);
  EXPECT_EQ(find(facts, ""), nullptr);
}

TEST(CardFacts, DisagreeingCreatorsGiveNoDbfId) {
  CardFactCollector c;
  const std::string p = "D 00:00:00.0 GameState.DebugPrintPower() - ";
  c.feed_line(p + "FULL_ENTITY - Creating ID=5 CardID=BGS_004\n");
  // Entities 10 and 11 say 59670, entities 12 and 13 say 11111, and all four name entity 5 as
  // creator: two against two, so neither number may win.
  for (int i = 0; i < 4; ++i) {
    c.feed_line(p + "FULL_ENTITY - Creating ID=" + std::to_string(10 + i) + " CardID=X_e\n");
    c.feed_line(p + "    tag=CREATOR value=5\n");
    c.feed_line(p + "    tag=CREATOR_DBID value=" + std::string(i < 2 ? "59670" : "11111") + "\n");
  }
  c.feed_line(p + "TAG_CHANGE Entity=GameEntity tag=STEP value=MAIN_READY\n");
  EXPECT_FALSE(find(c.facts(), "BGS_004")->dbf_id.has_value());
}

}  // namespace
