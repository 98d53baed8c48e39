// The board tracker: each form of entity line, the fights and the lobby, from
// hand-made PowerTaskList excerpts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "board/power_line.hpp"
#include "kvn_parser/board.hpp"
#include "kvn_parser/parser.hpp"

namespace {

using namespace kvn_parser;

// A PowerTaskList power line as the game writes it.
std::string ptl(std::string_view statement) {
  // The indentation before the statement and the blank, carriage return and newline after it are
  // part of every line fed here, so the tests also hold the reader to ignoring them. A statement
  // that brings its own leading blanks is only indented deeper.
  return "D 10:00:00.0000000 PowerTaskList.DebugPrintPower() -     " + std::string(statement) + " \r\n";
}

// ASSERT_TRUE returns from this helper only: a refused line is reported with its text and the rest
// of the list is skipped, but the calling test goes on. A true result says that the line was taken
// as a power line, not that it changed anything.
void feed(BoardTracker& t, std::initializer_list<std::string_view> statements) {
  for (const auto s : statements) ASSERT_TRUE(t.feed_line(ptl(s))) << s;
}

// A game with its game entity, the local player (id 1, named "Me#1", who takes
// the offered hero 20) and the shop's player (id 9).
void start_game(BoardTracker& t) {
  // The names are handed over directly, because in a real log they come from GameState lines and
  // not from the PowerTaskList lines fed below.
  t.new_game();
  t.player_name(1, "Me#1");
  t.player_name(9, "The Innkeeper");
  // Entity ids and player ids are separate numbers: the game is entity 1, player 1 is entity 2 and
  // player 9 is entity 3. Later tests count on these ids, and on hero 20 having 30 health and no
  // armour.
  feed(t, {"CREATE_GAME",
           "    GameEntity EntityID=1",
           "        tag=TURN value=1",
           "    Player EntityID=2 PlayerID=1 GameAccountId=[hi=144115198130930503 lo=32311514]",
           "        tag=PLAYER_ID value=1",
           "    Player EntityID=3 PlayerID=9 GameAccountId=[hi=0 lo=0]",
           "        tag=PLAYER_ID value=9",
           "FULL_ENTITY - Updating [entityName=Hero A id=20 zone=HAND zonePos=1 cardId=HERO_A player=1] CardID=HERO_A",
           "    tag=CONTROLLER value=1",
           "    tag=CARDTYPE value=HERO",
           "    tag=HEALTH value=30",
           "    tag=ZONE value=HAND",
           "TAG_CHANGE Entity=Me#1 tag=HERO_ENTITY value=20",
           "TAG_CHANGE Entity=[entityName=Hero A id=20 zone=HAND zonePos=1 cardId=HERO_A player=1] tag=ZONE value=PLAY",
           "TAG_CHANGE Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] tag=PLAYER_ID value=1"});
}

// Returns a single statement without the log prefix and without any tag lines; add_minion supplies
// those.
std::string minion_lines(std::uint32_t id, std::string_view card, std::uint32_t player, int pos) {
  return "FULL_ENTITY - Updating [entityName=M id=" + std::to_string(id) + " zone=PLAY zonePos=" +
         std::to_string(pos) + " cardId=" + std::string(card) + " player=" + std::to_string(player) +
         "] CardID=" + std::string(card);
}

// Describes a minion in play. The statement has to come first, because the tag lines that follow
// belong to the entity described last. Attack and health are not among the base tags, so a test
// that needs them passes them in `more_tags`.
void add_minion(BoardTracker& t, std::uint32_t id, std::string_view card, std::uint32_t player, int pos,
                std::initializer_list<std::string_view> more_tags) {
  ASSERT_TRUE(t.feed_line(ptl(minion_lines(id, card, player, pos))));
  const std::string base[] = {"tag=CONTROLLER value=" + std::to_string(player), "tag=CARDTYPE value=MINION",
                              "tag=ZONE value=PLAY", "tag=ZONE_POSITION value=" + std::to_string(pos)};
  // The extra blanks put the tag lines one level below their entity's statement, as in the log.
  for (const auto& b : base) ASSERT_TRUE(t.feed_line(ptl("    " + b)));
  for (const auto m : more_tags) ASSERT_TRUE(t.feed_line(ptl("    " + std::string(m))));
}

// The shop's player takes the opponent's hero in a block; the fight is on.
void start_fight(BoardTracker& t, int turn) {
  // Leaves the block open on purpose, so a test can add the opponent's minions before it feeds
  // BLOCK_END. "Someone Else" was never given as a player's name, so the hero goes to the shop's
  // player, who stands in for the opponent. The turn decides the round the tests expect: turn 11
  // is round 6, turn 3 is round 2, turn 1 is round 1.
  feed(t, {"TAG_CHANGE Entity=GameEntity tag=TURN value=" + std::to_string(turn),
           "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=2",
           "BLOCK_START BlockType=TRIGGER Entity=[entityName=BaconShop8PlayerEnchant id=5 zone=PLAY zonePos=0 "
           "cardId=TB_BaconShop_8P_PlayerE player=1] EffectCardId=System.Collections.Generic.List`1[System.String] "
           "EffectIndex=0 Target=0 SubOption=-1 ",
           "FULL_ENTITY - Updating [entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] CardID=HERO_B",
           "    tag=CONTROLLER value=9",
           "    tag=CARDTYPE value=HERO",
           "    tag=HEALTH value=30",
           "    tag=ARMOR value=5",
           "    tag=PLAYER_TECH_LEVEL value=3",
           "TAG_CHANGE Entity=Someone Else tag=HERO_ENTITY value=40"});
}

// Checks the line reader alone, without a tracker: each text is what follows the dash of a power
// line, with its indentation kept.
TEST(PowerLine, EachStatementFormIsTakenApart) {
  using board::EntityRef;
  using board::Statement;
  // A part that the statement lacks is expected as 0 or as an empty string. For a block start,
  // `value` holds the block's type while `tag` stays empty.
  struct Case {
    const char* text;
    Statement what;
    EntityRef::Form form;
    std::uint32_t id;
    const char* name;
    const char* card;
    const char* tag;
    const char* value;
  };
  // The hard rows are references whose name looks like syntax. A name may hold brackets, as in
  // "Update Damage Cap [DNT]", or even an "id=" of its own: "a id=7 in name id=8" must give 8. A
  // bracketed reference yields only its id; the card comes from "CardID=" after it, so a tag
  // change by reference has none. "DEF CHANGE" after a value is dropped, and an id too large for
  // 32 bits, 99999999999, makes the whole line no statement.
  const Case cases[] = {
      {"    CREATE_GAME", Statement::create_game, EntityRef::Form::none, 0, "", "", "", ""},
      {"        GameEntity EntityID=4", Statement::game_entity, EntityRef::Form::id, 4, "", "", "", ""},
      {"        Player EntityID=5 PlayerID=2 GameAccountId=[hi=1 lo=2]", Statement::player, EntityRef::Form::id, 5,
       "", "", "", ""},
      {"    FULL_ENTITY - Creating ID=57 CardID=BG_1", Statement::full_entity, EntityRef::Form::id, 57, "", "BG_1",
       "", ""},
      {"    FULL_ENTITY - Creating ID=58 CardID=", Statement::full_entity, EntityRef::Form::id, 58, "", "", "", ""},
      {"    FULL_ENTITY - Updating [entityName=Update Damage Cap [DNT] id=423 zone=SETASIDE zonePos=0 "
       "cardId=TB_X player=2] CardID=TB_X",
       Statement::full_entity, EntityRef::Form::id, 423, "", "TB_X", "", ""},
      {"    SHOW_ENTITY - Updating Entity=376 CardID=BG20_GEMe", Statement::show_entity, EntityRef::Form::id, 376, "",
       "BG20_GEMe", "", ""},
      {"    SHOW_ENTITY - Updating Entity=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=377 zone=SETASIDE "
       "zonePos=0 cardId= player=10] CardID=BG20_GEMe2",
       Statement::show_entity, EntityRef::Form::id, 377, "", "BG20_GEMe2", "", ""},
      {"    CHANGE_ENTITY - Updating Entity=[entityName=A id=9 zone=HAND zonePos=1 cardId=X player=1] CardID=X_G",
       Statement::change_entity, EntityRef::Form::id, 9, "", "X_G", "", ""},
      {"    HIDE_ENTITY - Entity=[entityName=Blood Gem id=376 zone=PLAY zonePos=0 cardId=BG20_GEMe player=10] "
       "tag=ZONE value=PLAY",
       Statement::hide_entity, EntityRef::Form::id, 376, "", "", "ZONE", "PLAY"},
      {"    TAG_CHANGE Entity=GameEntity tag=TURN value=7 ", Statement::tag_change, EntityRef::Form::game, 0, "", "",
       "TURN", "7"},
      {"    TAG_CHANGE Entity=Daedin#2991 tag=1292 value=0 ", Statement::tag_change, EntityRef::Form::name, 0,
       "Daedin#2991", "", "1292", "0"},
      {"    TAG_CHANGE Entity=UNKNOWN HUMAN PLAYER tag=MULLIGAN_STATE value=INPUT ", Statement::tag_change,
       EntityRef::Form::name, 0, "UNKNOWN HUMAN PLAYER", "", "MULLIGAN_STATE", "INPUT"},
      {"    TAG_CHANGE Entity=123 tag=ATK value=-2 ", Statement::tag_change, EntityRef::Form::id, 123, "", "", "ATK",
       "-2"},
      {"    TAG_CHANGE Entity=[entityName=Buddy Meter id=242 zone=PLAY zonePos=0 cardId=BG22_BuddyMeter player=3] "
       "tag=COST value=11 DEF CHANGE",
       Statement::tag_change, EntityRef::Form::id, 242, "", "", "COST", "11"},
      {"    TAG_CHANGE Entity=[entityName=a id=7 in name id=8 zone=PLAY zonePos=0 cardId=C player=3] tag=X value=1",
       Statement::tag_change, EntityRef::Form::id, 8, "", "", "X", "1"},
      {"            tag=CARDRACE value=QUILBOAR", Statement::tag, EntityRef::Form::none, 0, "", "", "CARDRACE",
       "QUILBOAR"},
      {" BLOCK_START BlockType=ATTACK Entity=[entityName=R id=375 zone=PLAY zonePos=1 cardId=BG20_100 player=10] "
       "EffectCardId=System.Collections.Generic.List`1[System.String] EffectIndex=0 Target=0",
       Statement::block_start, EntityRef::Form::id, 375, "", "", "", "ATTACK"},
      {" BLOCK_START BlockType=TRIGGER Entity=Pää EffectCardId=System.Collections.Generic.List`1[System.String]",
       Statement::block_start, EntityRef::Form::name, 0, "Pää", "", "", "TRIGGER"},
      {" BLOCK_END", Statement::block_end, EntityRef::Form::none, 0, "", "", "", ""},
      {"    META_DATA - Meta=DAMAGE Data=4 InfoCount=1", Statement::none, EntityRef::Form::none, 0, "", "", "", ""},
      {"    TAG_CHANGE Entity=[entityName=broken", Statement::none, EntityRef::Form::none, 0, "", "", "", ""},
      {"    FULL_ENTITY - Creating ID=99999999999 CardID=X", Statement::none, EntityRef::Form::id, 0, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto line = board::read_power_line(c.text);
    EXPECT_EQ(line.what, c.what);
    // For a line that is no statement only `what` is checked; the other columns of those rows are
    // placeholders.
    if (c.what == Statement::none) continue;
    EXPECT_EQ(line.entity.form, c.form);
    EXPECT_EQ(line.entity.id, c.id);
    EXPECT_EQ(line.entity.name, c.name);
    EXPECT_EQ(line.card_id, c.card);
    EXPECT_EQ(line.tag, c.tag);
    EXPECT_EQ(line.value, c.value);
  }
}

// The answer is told by the view's data pointer: null means that the line is not a PowerTaskList
// power line, while such a line with nothing after its dash still has a text, though an empty one.
TEST(PowerLine, OnlyPowerTaskListPowerLinesHaveAText) {
  // The number of digits in the fraction and the level letter vary between these two lines, and
  // neither may matter.
  EXPECT_NE(board::power_task_text("D 10:00:00.1 PowerTaskList.DebugPrintPower() - BLOCK_END\n").data(), nullptr);
  EXPECT_NE(board::power_task_text("W 10:00:00.1234567 PowerTaskList.DebugPrintPower() -").data(), nullptr);
  // The same statement printed by GameState is refused, so a statement that the log holds from
  // both sources is not applied twice.
  EXPECT_EQ(board::power_task_text("D 10:00:00.1 GameState.DebugPrintPower() - BLOCK_END\n").data(), nullptr);
  EXPECT_EQ(board::power_task_text("D 10:00:00.1 PowerTaskList.DebugDump() - ID=1\n").data(), nullptr);
  EXPECT_EQ(board::power_task_text("PowerTaskList.DebugPrintPower() - BLOCK_END").data(), nullptr);
  EXPECT_EQ(board::power_task_text("").data(), nullptr);
  // A blank inside the time: the source is what follows the second blank.
  EXPECT_EQ(board::power_task_text("D 10:00 00.1234567 PowerTaskList.DebugPrintPower() - BLOCK_END").data(), nullptr);
  // Blanks are not collapsed: with two of them after the time, what follows the second blank of
  // the line starts with a blank and not with the source's name.
  EXPECT_EQ(board::power_task_text("D 10:00:00.1234567  PowerTaskList.DebugPrintPower() - BLOCK_END").data(), nullptr);
}

// Each way the log describes or changes an entity leaves the entity with the
// tags the client displayed.
TEST(BoardTracker, EveryEntityLineFormSetsTheEntitysTags) {
  // `value` without a value means that the entity must not have the tag. A null `card` leaves the
  // card unchecked.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::uint32_t entity;
    const char* tag;
    std::optional<std::string> value;
    const char* card = nullptr;
  };
  const std::vector<Case> cases = {
      {"game entity block", {"GameEntity EntityID=1", "    tag=STEP value=BEGIN_MULLIGAN"}, 1, "STEP", "BEGIN_MULLIGAN"},
      {"player block", {"Player EntityID=3 PlayerID=9 GameAccountId=[hi=0 lo=0]", "    tag=CONTROLLER value=9"}, 3,
       "CONTROLLER", "9"},
      {"created entity", {"FULL_ENTITY - Creating ID=57 CardID=BG_1", "    tag=ATK value=3"}, 57, "ATK", "3", "BG_1"},
      {"updated entity", {"FULL_ENTITY - Updating [entityName=A [x] id=58 zone=HAND zonePos=1 cardId=BG_2 player=1] CardID=BG_2",
                          "    tag=1068 value=5"}, 58, "1068", "5", "BG_2"},
      {"shown by id", {"FULL_ENTITY - Creating ID=59 CardID=", "SHOW_ENTITY - Updating Entity=59 CardID=BG_3",
                       "    tag=HEALTH value=4"}, 59, "HEALTH", "4", "BG_3"},
      {"shown by reference", {"SHOW_ENTITY - Updating Entity=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=60 zone=SETASIDE zonePos=0 cardId= player=10] CardID=BG_4",
                              "    tag=ATTACHED value=59"}, 60, "ATTACHED", "59", "BG_4"},
      {"changed card", {"FULL_ENTITY - Creating ID=61 CardID=BG_5",
                        "CHANGE_ENTITY - Updating Entity=[entityName=A id=61 zone=HAND zonePos=1 cardId=BG_5 player=1] CardID=BG_5_G",
                        "    tag=PREMIUM value=1"}, 61, "PREMIUM", "1", "BG_5_G"},
      {"hidden", {"FULL_ENTITY - Creating ID=62 CardID=BG_6", "    tag=ZONE value=PLAY",
                  "HIDE_ENTITY - Entity=[entityName=A id=62 zone=PLAY zonePos=0 cardId=BG_6 player=1] tag=ZONE value=SETASIDE"},
       62, "ZONE", "SETASIDE"},
      {"tag change by reference", {"TAG_CHANGE Entity=[entityName=A id=63 zone=PLAY zonePos=1 cardId=BG_7 player=1] tag=DAMAGE value=2 DEF CHANGE"},
       63, "DAMAGE", "2", "BG_7"},
      {"a reference teaches an unknown entity's zone", {"TAG_CHANGE Entity=[entityName=A id=64 zone=HAND zonePos=1 cardId=BG_8 player=1] tag=COST value=3"},
       64, "ZONE", "HAND"},
      {"tag change by id", {"FULL_ENTITY - Creating ID=65 CardID=BG_9", "TAG_CHANGE Entity=65 tag=ATK value=-1"}, 65,
       "ATK", "-1"},
      {"tag change of the game entity", {"TAG_CHANGE Entity=GameEntity tag=TURN value=7"}, 1, "TURN", "7"},
      {"tag change of a player by name", {"TAG_CHANGE Entity=Me#1 tag=NEXT_OPPONENT_PLAYER_ID value=5"}, 2,
       "NEXT_OPPONENT_PLAYER_ID", "5"},
      {"tag change of the stand-in by an unknown name", {"TAG_CHANGE Entity=Ve'nari tag=RESOURCES value=2"}, 3,
       "RESOURCES", "2"},
      {"a later tag value replaces the earlier", {"TAG_CHANGE Entity=GameEntity tag=1453 value=1",
                                                 "TAG_CHANGE Entity=GameEntity tag=1453 value=0"}, 1, "1453", "0"},
      {"tag lines after another statement belong to no entity", {"FULL_ENTITY - Creating ID=66 CardID=BG_10",
                                                               "TAG_CHANGE Entity=GameEntity tag=TURN value=2",
                                                               "    tag=ATK value=9"}, 66, "ATK", std::nullopt},
      {"an entity id past any game's is ignored", {"FULL_ENTITY - Creating ID=4294967295 CardID=X",
                                                  "    tag=ATK value=9"}, 4294967295u, "ATK", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker for each row keeps the tags of one case from answering for another.
    BoardTracker t;
    start_game(t);
    // Lines about the ignored id 4294967295 must be accepted too; only their effect is missing.
    for (const auto& l : c.lines) ASSERT_TRUE(t.feed_line(ptl(l)));
    EXPECT_EQ(t.tag(c.entity, c.tag), c.value);
    if (c.card) {
      EXPECT_EQ(t.card_id(c.entity), c.card);
    }
  }
}

// Entities keep values in 32 bits and set the rare wider one aside: every
// value reads back as the log wrote it, in a tag with a slot (ATK), a numbered
// tag and a named one, whichever width came before.
TEST(BoardTracker, TagValuesReadBackAtEveryWidth) {
  // The list has both ends of the 32-bit range, 2147483647 and -2147483648, then values beyond it
  // such as 4294967296, which is 2^32. 99999999999999999999 does not even fit in 64 bits and must
  // still read back digit for digit. -2130706432 is tried together with both of its neighbours.
  // The words cover values that are no numbers, one of them made up.
  const char* const values[] = {
      "0",           "-1",          "2147483647",          "-2147483648",         "-2130706432",
      "-2130706431", "-2130706433", "4294967296",          "1099511627775",       "-900000000000000000",
      "PLAY",        "A_NEW_WORD",  "1234567890123456789", "99999999999999999999",
  };
  for (const char* tag : {"ATK", "1068", "SOME_TAG"}) {
    BoardTracker t;
    start_game(t);
    feed(t, {"FULL_ENTITY - Creating ID=70 CardID=BG_1"});
    // Each value is written over a small number, a wide number and a word, since a change of width
    // has to drop what the earlier width left behind. With 3 tags, 3 earlier values and 14 values
    // that makes 126 transitions on the same entity.
    for (const char* before : {"7", "4294967296", "PLAY"}) {
      for (const char* value : values) {
        SCOPED_TRACE(std::string(tag) + " " + before + " then " + value);
        feed(t, {"TAG_CHANGE Entity=70 tag=" + std::string(tag) + " value=" + before});
        // Stops here if the earlier value did not take, because the transition tested next would
        // then start from another state.
        ASSERT_EQ(t.tag(70, tag), before);
        feed(t, {"TAG_CHANGE Entity=70 tag=" + std::string(tag) + " value=" + value});
        EXPECT_EQ(t.tag(70, tag), value);
      }
    }
  }
}

// The store is reused from game to game: an entity of the next game starts
// empty, whatever the same id carried before.
TEST(BoardTracker, AnEntityOfTheNextGameStartsEmpty) {
  BoardTracker t;
  start_game(t);
  // Fills each kind of storage a tag can use: a wide value in ATK, a numbered tag, and a zone set
  // by a later tag change. The high id makes the entity lie far from the others.
  feed(t, {"FULL_ENTITY - Creating ID=30000 CardID=BG_1", "    tag=ATK value=4294967296", "    tag=1068 value=3",
           "TAG_CHANGE Entity=30000 tag=ZONE value=PLAY"});
  // The second start runs on the same tracker, so any reset has to come from new_game() or
  // CREATE_GAME.
  start_game(t);
  // The old entity must be gone before any line of the new game mentions its id.
  EXPECT_FALSE(t.has_entity(30000));
  // Describes the same id again with other content, so that a leftover of the first game would
  // show through the tags that this description does not set.
  feed(t, {"FULL_ENTITY - Creating ID=30000 CardID=", "    tag=HEALTH value=2"});
  EXPECT_EQ(t.card_id(30000), "");
  // ATK held 4294967296 in the first game, so this also fails if only the narrow value was cleared
  // and the one set aside was kept.
  EXPECT_EQ(t.tag(30000, "ATK"), std::nullopt);
  EXPECT_EQ(t.tag(30000, "1068"), std::nullopt);
  EXPECT_EQ(t.tag(30000, "ZONE"), std::nullopt);
  EXPECT_EQ(t.tag(30000, "HEALTH"), "2");
}

// A tracker that ends leaves its store to the next one: the next tracker sees
// none of its entities, in its first game or later.
TEST(BoardTracker, ANewTrackerSeesNoneOfAnEarlierTrackersEntities) {
  {
    // The inner scope destroys this tracker before the next one is made, which is when its store
    // can be handed on.
    BoardTracker earlier;
    start_game(earlier);
    feed(earlier, {"FULL_ENTITY - Creating ID=7 CardID=BG_1", "    tag=ATK value=4"});
    // Without this the checks below could pass merely because the entity was never stored.
    ASSERT_TRUE(earlier.has_entity(7));
  }
  BoardTracker t;
  // Asked before any game has started: a store that was taken over must already look empty here.
  EXPECT_FALSE(t.has_entity(7));
  start_game(t);
  EXPECT_FALSE(t.has_entity(7));
  // Creates the id again without tags, so an ATK of 4 could only come from the earlier tracker.
  feed(t, {"FULL_ENTITY - Creating ID=7 CardID="});
  EXPECT_EQ(t.tag(7, "ATK"), std::nullopt);
  // A second game on the new tracker, in case leftovers only come back when the store is reset
  // once more.
  start_game(t);
  EXPECT_FALSE(t.has_entity(7));
}

TEST(BoardTracker, BlocksNestAndAStrayEndIsHarmless) {
  BoardTracker t;
  start_game(t);
  // The stray BLOCK_END comes first, with nothing open. If it were counted as closing a block, the
  // two starts after it would not add up to two.
  feed(t, {"BLOCK_END",
           "BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId=x EffectIndex=6 Target=0",
           "    BLOCK_START BlockType=POWER Entity=[entityName=A id=9 zone=PLAY zonePos=0 cardId=X player=1] "
           "EffectCardId=x"});
  EXPECT_EQ(t.open_blocks(), 2u);
  feed(t, {"    BLOCK_END"});
  EXPECT_EQ(t.open_blocks(), 1u);
  // A new game drops the block that is still open, since its end will not come any more.
  feed(t, {"CREATE_GAME"});
  EXPECT_EQ(t.open_blocks(), 0u);
}

TEST(BoardTracker, LocalPlayerIsWhoeverTookTheOfferedHeroOrWhoseHeroWasPicked) {
  BoardTracker t;
  start_game(t);
  // start_game offered hero 20 in player 1's hand and then made it the hero of Me#1, and that is
  // what settles the local player.
  EXPECT_EQ(t.local_player(), 1u);
  // These are entity ids and not player ids: Me#1 is player 1 but entity 2.
  EXPECT_EQ(t.player_entity_named("Me#1"), 2u);
  EXPECT_EQ(t.player_entity_named("Anyone"), 3u);

  // The second way to find the local player: no names are given and no HERO_ENTITY line is fed,
  // only a hero offered in player 4's hand.
  BoardTracker picked;
  picked.new_game();
  feed(picked, {"CREATE_GAME", "Player EntityID=2 PlayerID=4 GameAccountId=[hi=1 lo=2]",
                "Player EntityID=3 PlayerID=12 GameAccountId=[hi=0 lo=0]",
                "FULL_ENTITY - Updating [entityName=H id=30 zone=HAND zonePos=2 cardId=HERO_C player=4] CardID=HERO_C",
                "    tag=CONTROLLER value=4"});
  // The offer alone does not decide it; that takes the pick.
  EXPECT_EQ(picked.local_player(), std::nullopt);
  // The pick names entity 30, whose controller is player 4.
  picked.hero_chosen(30);
  EXPECT_EQ(picked.local_player(), 4u);
}

TEST(BoardTracker, AFightGivesItsBoardsBeforeStartOfCombatAndItsResult) {
  BoardTracker t;
  start_game(t);
  // The minion at position 2 is fed before the one at position 1, so the board can only come out
  // right if it is ordered by position and not by arrival.
  add_minion(t, 30, "BG_MINE", 1, 2, {"tag=ATK value=2", "tag=HEALTH value=3", "tag=TAUNT value=1", "tag=PREMIUM value=1"});
  // WINDFURY with the value 3 is expected to add no keyword, as the empty list in the check of
  // this minion shows.
  add_minion(t, 31, "BG_MINE_FIRST", 1, 1, {"tag=ATK value=1", "tag=HEALTH value=1", "tag=WINDFURY value=3"});
  add_minion(t, 32, "BG_GONE", 1, 3, {"tag=ATK value=1", "tag=HEALTH value=1"});
  // This minion keeps its controller and its position but leaves play, so it must be missing from
  // the board.
  feed(t, {"TAG_CHANGE Entity=32 tag=ZONE value=SETASIDE"});
  (void)t.take_events();
  // Turn 11 is expected as round 6, since two turns make a round: (11 + 1) / 2.
  start_fight(t, 11);
  add_minion(t, 41, "BG_THEIRS", 9, 1,
             {"tag=ATK value=1", "tag=HEALTH value=4", "tag=DIVINE_SHIELD value=1", "tag=REBORN value=1"});
  // The published health is what is left: 4 health less 1 damage gives the 3 expected below.
  feed(t, {"TAG_CHANGE Entity=41 tag=DAMAGE value=1"});
  EXPECT_TRUE(t.take_events().empty()) << "the boards wait for the block to close";
  // Closing the block that brought the opponent's side in is what publishes the boards; minions
  // added until then still count.
  feed(t, {"BLOCK_END"});
  auto events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* combat = std::get_if<Combat>(&events[0]);
  ASSERT_NE(combat, nullptr);
  EXPECT_EQ(combat->round, 6u);
  EXPECT_EQ(combat->opponent_hero, "HERO_B");
  ASSERT_EQ(combat->player_board.size(), 2u);
  // The fields are card, attack, health, golden, keywords and entity id. PREMIUM makes a minion
  // golden.
  EXPECT_EQ(combat->player_board[0], (BoardMinion{"BG_MINE_FIRST", 1, 1, false, {}, 31}));
  EXPECT_EQ(combat->player_board[1], (BoardMinion{"BG_MINE", 2, 3, true, {"taunt"}, 30}));
  ASSERT_EQ(combat->opponent_board.size(), 1u);
  EXPECT_EQ(combat->opponent_board[0], (BoardMinion{"BG_THEIRS", 1, 3, false, {"divine_shield", "reborn"}, 41}));
  // The fields are card, health, armour and tier. No tier line was fed for the player's own hero,
  // hence the 0.
  EXPECT_EQ(combat->player.hero, (HeroStats{"HERO_A", 30, 0, 0}));
  EXPECT_EQ(combat->opponent.hero, (HeroStats{"HERO_B", 30, 5, 3}));
  // A fighter is named only in Duos.
  EXPECT_EQ(combat->fighter, std::nullopt);

  // A start-of-combat effect changes nothing already published; the hero's
  // attack decides the fight: armour and health lost, past lethal too.
  feed(t, {"TAG_CHANGE Entity=41 tag=ATK value=10",
           "BLOCK_START BlockType=ATTACK Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] "
           "EffectCardId=x EffectIndex=0 Target=0",
           "    TAG_CHANGE Entity=[entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] tag=ARMOR value=0",
           "    TAG_CHANGE Entity=[entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] tag=DAMAGE value=33",
           "BLOCK_END"});
  events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  // The damage is the armour lost plus the damage taken, 5 + 33 = 38, and is not capped at the
  // hero's 30 health.
  EXPECT_EQ(to_json(events[0]), R"({"type":"combat_result","round":6,"outcome":"win","damage":38})");
  // The end of the fight must not add a tie, because the hero's attack has already given the
  // result.
  feed(t, {"TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"});
  EXPECT_TRUE(t.take_events().empty());
}

TEST(BoardTracker, FightResultsFromEitherSide) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* result;  // nullptr: no result
  };
  // The rows start inside a fight whose boards are already published. Only an attack block of a
  // hero decides a fight, and only once it closes: the minion's attack also damages hero 20, yet
  // the fight ends as a tie with 0 damage, and an attack block left open gives nothing. A
  // CREATE_GAME forgets the fight, so the end that follows it has nothing to report.
  const std::vector<Case> cases = {
      {"the opponent's hero hits ours",
       {"BLOCK_START BlockType=ATTACK Entity=[entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] "
        "EffectCardId=x",
        "TAG_CHANGE Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] tag=DAMAGE value=7",
        "BLOCK_END", "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"},
       R"({"type":"combat_result","round":2,"outcome":"loss","damage":7})"},
      {"no hero attack before the fight's end",
       {"TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"},
       R"({"type":"combat_result","round":2,"outcome":"tie","damage":0})"},
      {"a minion's attack decides nothing",
       {"BLOCK_START BlockType=ATTACK Entity=[entityName=M id=41 zone=PLAY zonePos=1 cardId=BG_T player=9] "
        "EffectCardId=x",
        "TAG_CHANGE Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] tag=DAMAGE value=3",
        "BLOCK_END", "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"},
       R"({"type":"combat_result","round":2,"outcome":"tie","damage":0})"},
      {"the log stops inside the hero's attack",
       {"BLOCK_START BlockType=ATTACK Entity=[entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] "
        "EffectCardId=x",
        "TAG_CHANGE Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] tag=DAMAGE value=7"},
       nullptr},
      {"a new game during a fight", {"CREATE_GAME", "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardTracker t;
    start_game(t);
    add_minion(t, 41, "BG_T", 9, 1, {"tag=ATK value=1", "tag=HEALTH value=1"});
    // Turn 3 gives the round 2 in the expected results.
    start_fight(t, 3);
    feed(t, {"BLOCK_END"});
    // Takes the combat event out of the way, so that whatever comes next can only be the result.
    ASSERT_EQ(t.take_events().size(), 1u);
    for (const auto& l : c.lines) ASSERT_TRUE(t.feed_line(ptl(l)));
    const auto events = t.take_events();
    if (!c.result) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(to_json(events[0]), c.result);
    }
  }
}

// The visual state goes to 2 and back to 1 without a hero for the opponent, so no combat was
// published. A tie here would be a result for a fight that no one was told about.
TEST(BoardTracker, AFightWhoseBoardsNeverAppearHasNoResult) {
  BoardTracker t;
  start_game(t);
  feed(t, {"TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=2",
           "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"});
  EXPECT_TRUE(t.take_events().empty());
}

TEST(BoardTracker, TheFightCarriesWhatASimulatorNeeds) {
  BoardTracker t;
  start_game(t);
  // Each entity feeds one field of the event, told apart by its CARDTYPE and its controller. The
  // anomaly has no controller, as it belongs to the game and not to a side. The tribes are
  // gathered from the races of the pool minions: MURLOC is fed first, but the expected list is
  // sorted.
  feed(t, {"FULL_ENTITY - Creating ID=50 CardID=HP_A", "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=HERO_POWER",
           "    tag=ZONE value=PLAY", "    tag=EXHAUSTED value=1",
           "FULL_ENTITY - Creating ID=51 CardID=BG30_MagicItem_1", "    tag=CONTROLLER value=1",
           "    tag=CARDTYPE value=BATTLEGROUND_TRINKET", "    tag=ZONE value=PLAY",
           "FULL_ENTITY - Creating ID=52 CardID=BG24_Reward_1", "    tag=CONTROLLER value=9",
           "    tag=CARDTYPE value=BATTLEGROUND_QUEST_REWARD", "    tag=ZONE value=PLAY",
           "FULL_ENTITY - Creating ID=53 CardID=BG27_Anomaly_1", "    tag=CARDTYPE value=BATTLEGROUND_ANOMALY",
           "    tag=ZONE value=PLAY",
           "FULL_ENTITY - Creating ID=54 CardID=BG_POOL_1", "    tag=IS_BACON_POOL_MINION value=1",
           "    tag=CARDRACE value=MURLOC",
           "FULL_ENTITY - Creating ID=55 CardID=BG_POOL_2", "    tag=IS_BACON_POOL_MINION value=1",
           "    tag=CARDRACE value=BEAST",
           // A spell in the player's hand is no minion; a minion in the player's hand that is played
           // before the fight is on the board, not in the hand.
           "FULL_ENTITY - Creating ID=56 CardID=SPELL_1", "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=SPELL",
           "    tag=ZONE value=HAND", "FULL_ENTITY - Creating ID=57 CardID=BG_PLAYED", "    tag=CONTROLLER value=1",
           "    tag=CARDTYPE value=MINION", "    tag=ZONE value=HAND",
           "TAG_CHANGE Entity=57 tag=ZONE value=PLAY"});
  // The fight's block stays open after this call, so the hand below is filled while the boards are
  // still waiting to be published.
  start_fight(t, 1);
  // The stand-in's hand gets the opponent's minions in the block that sets its hero.
  feed(t, {"FULL_ENTITY - Creating ID=60 CardID=BG32_330", "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=MINION",
           "    tag=ATK value=10", "    tag=HEALTH value=6", "    tag=ZONE value=SETASIDE",
           "FULL_ENTITY - Creating ID=61 CardID=BG32_330", "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=MINION",
           "    tag=ATK value=4", "    tag=HEALTH value=4", "    tag=ZONE value=SETASIDE",
           "TAG_CHANGE Entity=61 tag=CONTROLLER value=9", "TAG_CHANGE Entity=61 tag=ZONE value=HAND",
           "TAG_CHANGE Entity=61 tag=ZONE_POSITION value=1", "TAG_CHANGE Entity=60 tag=CONTROLLER value=9",
           "TAG_CHANGE Entity=60 tag=ZONE value=HAND", "TAG_CHANGE Entity=60 tag=ZONE_POSITION value=2",
           "BLOCK_END"});
  // Entity 60 was created first but stands at position 2, so the expected hand has 61 before it.
  // Both were created under player 1 and then handed to player 9, and only the last controller may
  // count.
  const auto events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  // BG_PLAYED has 0 attack and 0 health because no such tags were fed. The player's hand is empty:
  // entity 56 is a spell and 57 has been played. No hero power was fed for the opponent, which
  // gives null and not an empty object.
  EXPECT_EQ(to_json(events[0]),
            R"({"type":"combat","round":1,"opponent_hero":"HERO_B",)"
            R"("player_board":[{"card_id":"BG_PLAYED","attack":0,"health":0,"golden":false,"keywords":[],"entity_id":57}],)"
            R"("opponent_board":[],)"
            R"("player_hero":{"card_id":"HERO_A","health":30,"armor":0,"tier":0},)"
            R"("opponent":{"card_id":"HERO_B","health":30,"armor":5,"tier":3},)"
            R"("player_hero_power":{"card_id":"HP_A","used":true},"opponent_hero_power":null,)"
            R"("player_trinkets":["BG30_MagicItem_1"],"opponent_trinkets":[],"player_quest_rewards":[],)"
            R"("opponent_quest_rewards":["BG24_Reward_1"],"player_hand":[],)"
            R"("opponent_hand":[{"card_id":"BG32_330","attack":4,"health":4,"golden":false,"keywords":[],"entity_id":61},)"
            R"({"card_id":"BG32_330","attack":10,"health":6,"golden":false,"keywords":[],"entity_id":60}],)"
            R"("anomaly":"BG27_Anomaly_1","tribes":["BEAST","MURLOC"]})");
}

// Duos: the team's boards come one after the other; each part of the fight
// has its boards and its result, with who of the team fought it and which
// teammates are still to come.
void start_duos_fight(BoardTracker& t) {
  // The game type follows new_game() and comes before the first entity line, so the tracker knows
  // that the game is Duos when the fight starts.
  t.new_game();
  t.game_type("GT_BATTLEGROUNDS_DUO");
  t.player_name(1, "Me#1");
  feed(t, {"CREATE_GAME", "GameEntity EntityID=1", "Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=2]",
           "Player EntityID=3 PlayerID=9 GameAccountId=[hi=0 lo=0]",
           "FULL_ENTITY - Updating [entityName=Hero A id=20 zone=HAND zonePos=1 cardId=HERO_A player=1] CardID=HERO_A",
           "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=HERO", "    tag=HEALTH value=30"});
  // No HERO_ENTITY line has been fed yet, so the pick is what makes player 1 the local player. It
  // also marks hero 20 as the player's own, in contrast to the teammate's hero that Me#1 gets
  // later.
  t.hero_chosen(20);
  // The player's own minion is in play before the fight; the block below sets it aside to make
  // room for the teammate's board.
  add_minion(t, 30, "BG_MINE", 1, 1, {"tag=ATK value=2", "tag=HEALTH value=2"});
  // The teammate fights first: inside the block Me#1 is given the teammate's hero 25, and minion
  // 30 leaves play. Both teams' heroes are thus under the usual two players, 1 and 9, and only the
  // hero entity tells who is fighting. Turn 3 makes it round 2.
  feed(t, {"TAG_CHANGE Entity=GameEntity tag=TURN value=3",
           "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=2",
           "BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId=x",
           "FULL_ENTITY - Updating [entityName=Mate id=25 zone=PLAY zonePos=0 cardId=HERO_MATE player=1] CardID=HERO_MATE",
           "    tag=CONTROLLER value=1", "    tag=CARDTYPE value=HERO", "    tag=HEALTH value=30",
           "TAG_CHANGE Entity=Me#1 tag=HERO_ENTITY value=25",
           "TAG_CHANGE Entity=[entityName=M id=30 zone=PLAY zonePos=1 cardId=BG_MINE player=1] tag=ZONE value=SETASIDE",
           "FULL_ENTITY - Updating [entityName=Opp id=40 zone=PLAY zonePos=0 cardId=HERO_B player=9] CardID=HERO_B",
           "    tag=CONTROLLER value=9", "    tag=CARDTYPE value=HERO", "    tag=HEALTH value=30",
           "TAG_CHANGE Entity=Rival tag=HERO_ENTITY value=40"});
  // The teammate's minion is under player 1 as well, and is added while the block is still open.
  add_minion(t, 35, "BG_MATES", 1, 1, {"tag=ATK value=1", "tag=HEALTH value=1"});
  // Closes the block, which publishes the first part of the fight.
  feed(t, {"BLOCK_END"});
}

TEST(BoardTracker, DuosFightsNameTheTeamsFighter) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> parts;
  };
  // The teammate's board dies and the player's comes in, then `more`.
  const auto with_mate_beaten = [](std::vector<std::string> more) {
    // Minion 35 dies, Me#1 gets hero 20 back and minion 30 returns to play, all in one block. That
    // change of hero is how the second part shows itself.
    std::vector<std::string> lines = {
        "BLOCK_START BlockType=TRIGGER Entity=GameEntity EffectCardId=x", "TAG_CHANGE Entity=35 tag=ZONE value=GRAVEYARD",
        "TAG_CHANGE Entity=Me#1 tag=HERO_ENTITY value=20",
        "TAG_CHANGE Entity=[entityName=M id=30 zone=SETASIDE zonePos=1 cardId=BG_MINE player=1] tag=ZONE value=PLAY"};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // Each part gives a combat and then its result. In the first row only the player's side changes,
  // so the teammate's part is a loss with 0 damage and the opponent's teammate is still waiting,
  // "-O". In the second row both sides change in the same block, which makes the first part a tie
  // and leaves no one waiting, "--". In the third row the block never closes, so not even the
  // first part's result may appear.
  const std::vector<Case> cases = {
      {"the teammate's board is beaten; the player's comes in and wins",
       with_mate_beaten({"BLOCK_END",
        "BLOCK_START BlockType=ATTACK Entity=[entityName=Hero A id=20 zone=PLAY zonePos=0 cardId=HERO_A player=1] "
        "EffectCardId=x",
        "TAG_CHANGE Entity=40 tag=DAMAGE value=4", "BLOCK_END",
        "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"}),
       {"combat teammate HERO_MATE BG_MATES waiting PO",
        R"({"type":"combat_result","round":2,"outcome":"loss","damage":0,"fighter":"teammate"})",
        "combat player HERO_A BG_MINE waiting -O",
        R"({"type":"combat_result","round":2,"outcome":"win","damage":4,"fighter":"player"})"}},
      {"both first boards are beaten at once: a tie, and both teammates come in",
       with_mate_beaten({"FULL_ENTITY - Updating [entityName=Opp2 id=45 zone=PLAY zonePos=0 cardId=HERO_C player=9] CardID=HERO_C",
        "    tag=CONTROLLER value=9", "    tag=CARDTYPE value=HERO", "    tag=HEALTH value=30",
        "TAG_CHANGE Entity=Rival Mate tag=HERO_ENTITY value=45", "BLOCK_END",
        "BLOCK_START BlockType=ATTACK Entity=[entityName=Opp2 id=45 zone=PLAY zonePos=0 cardId=HERO_C player=9] "
        "EffectCardId=x",
        "TAG_CHANGE Entity=20 tag=DAMAGE value=3", "BLOCK_END",
        "TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"}),
       {"combat teammate HERO_MATE BG_MATES waiting PO",
        R"({"type":"combat_result","round":2,"outcome":"tie","damage":0,"fighter":"teammate"})",
        "combat player HERO_A BG_MINE waiting --",
        R"({"type":"combat_result","round":2,"outcome":"loss","damage":3,"fighter":"player"})"}},
      {"the log stops while the next board comes in: the part's result waits for its boards",
       with_mate_beaten({}),
       {"combat teammate HERO_MATE BG_MATES waiting PO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardTracker t;
    start_duos_fight(t);
    for (const auto& l : c.lines) ASSERT_TRUE(t.feed_line(ptl(l))) << l;
    std::vector<std::string> got;
    for (const auto& e : t.take_events()) {
      if (const auto* combat = std::get_if<Combat>(&e)) {
        // In Duos this must be filled in for every part; the lines below read it without a further
        // check.
        ASSERT_TRUE(combat->teammates_waiting);
        // Puts a combat into one short line: who fights, the hero, the first minion's card, then P
        // or O for each side that still has a teammate to come. "waiting PO" means both sides do.
        got.push_back("combat " + combat->fighter.value_or("?") + " " + combat->player.hero.card_id + " " +
                      (combat->player_board.empty() ? "" : combat->player_board[0].card_id) + " waiting " +
                      (combat->teammates_waiting->player ? "P" : "-") +
                      (combat->teammates_waiting->opponent ? "O" : "-"));
      } else {
        got.push_back(to_json(e));
      }
    }
    EXPECT_EQ(got, c.parts);
  }
}

// A lobby hero is held by the shop's player 9, outside play. Its PLAYER_ID tag says which player
// of the lobby it stands for, so `player_id` differs from the "player=9" in the reference.
void add_lobby_hero(BoardTracker& t, std::uint32_t id, std::string_view card, int player_id, int health) {
  ASSERT_TRUE(t.feed_line(ptl("FULL_ENTITY - Updating [entityName=H id=" + std::to_string(id) +
                              " zone=SETASIDE zonePos=0 cardId=" + std::string(card) + " player=9] CardID=" +
                              std::string(card))));
  const std::string tags[] = {"tag=CONTROLLER value=9", "tag=CARDTYPE value=HERO",
                              "tag=HEALTH value=" + std::to_string(health),
                              "tag=PLAYER_ID value=" + std::to_string(player_id)};
  for (const auto& tag : tags) {
    ASSERT_TRUE(t.feed_line(ptl("    " + tag)));
  }
}

TEST(BoardTracker, TheLobbyIsPublishedOncePerBatchWhenItChanges) {
  BoardTracker t;
  start_game(t);
  // Player 3 is fed before player 2, while the expected lobby is ordered by player id.
  add_lobby_hero(t, 60, "HERO_X", 3, 30);
  add_lobby_hero(t, 61, "HERO_Y", 2, 30);
  feed(t, {"TAG_CHANGE Entity=[entityName=H id=60 zone=SETASIDE zonePos=0 cardId=HERO_X player=9] tag=DAMAGE value=4",
           "TAG_CHANGE Entity=60 tag=ARMOR value=2", "TAG_CHANGE Entity=60 tag=PLAYER_TECH_LEVEL value=3",
           "TAG_CHANGE Entity=60 tag=PLAYER_LEADERBOARD_PLACE value=2", "TAG_CHANGE Entity=60 tag=PLAYER_TRIPLES value=1",
           "TAG_CHANGE Entity=Me#1 tag=NEXT_OPPONENT_PLAYER_ID value=3"});
  EXPECT_TRUE(t.take_events().empty()) << "nothing before the batch ends";
  // The changes above came in one batch and must give a single event with their final state.
  t.end_batch();
  auto events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  // HERO_X shows 30 health less 4 damage, 26, with its armour kept apart. The players without a
  // leaderboard place have null there, not 0.
  EXPECT_EQ(to_json(events[0]),
            R"({"type":"lobby","players":[)"
            R"({"player_id":1,"hero":"HERO_A","health":30,"armor":0,"tier":0,"place":null,"dead":false,"triples":0,"team":null},)"
            R"({"player_id":2,"hero":"HERO_Y","health":30,"armor":0,"tier":0,"place":null,"dead":false,"triples":0,"team":null},)"
            R"({"player_id":3,"hero":"HERO_X","health":26,"armor":2,"tier":3,"place":2,"dead":false,"triples":1,"team":null}],)"
            R"("next_opponent":3})");

  // A batch in which no line was fed must not publish the same lobby again.
  t.end_batch();
  // Neither line changes what the lobby shows: attack is not part of it, and a damage of 0 leaves
  // the health at 30.
  feed(t, {"TAG_CHANGE Entity=60 tag=ATK value=5", "TAG_CHANGE Entity=61 tag=DAMAGE value=0"});
  t.end_batch();
  EXPECT_TRUE(t.take_events().empty()) << "no change, no event";

  feed(t, {"TAG_CHANGE Entity=61 tag=DAMAGE value=30"});
  t.end_batch();
  events = t.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& lobby = std::get<Lobby>(events[0]);
  // Index 1 is player 2, who has HERO_Y: 30 damage on 30 health leaves 0 and marks the player
  // dead.
  EXPECT_TRUE(lobby.players[1].dead);
  EXPECT_EQ(lobby.players[1].health, 0);
}

TEST(BoardTracker, AFightsCopyOfAHeroDoesNotReplaceTheLobbysHero) {
  BoardTracker t;
  start_game(t);
  add_lobby_hero(t, 60, "HERO_X", 3, 30);
  // A second entity with the same card and the same PLAYER_ID, as a fight makes one.
  add_lobby_hero(t, 62, "HERO_X", 3, 30);
  // The copy leaves the game while the original takes 5 damage. If the copy had taken the
  // original's place, the lobby would still show 30 health.
  feed(t, {"TAG_CHANGE Entity=62 tag=ZONE value=REMOVEDFROMGAME", "TAG_CHANGE Entity=60 tag=DAMAGE value=5"});
  const Lobby lobby = t.lobby();
  // Two players and not three: the local one and player 3, whose two entities count once.
  ASSERT_EQ(lobby.players.size(), 2u);
  EXPECT_EQ(lobby.players[1].health, 25);
}

// Through the parser: the board's events come in order with the recognisers'
// ones, and a game that is not Battlegrounds publishes none.
TEST(ParserBoard, BoardEventsJoinTheStreamOfBattlegroundsGamesOnly) {
  // The parser reads two sources: these GameState lines start the game and name the player, and
  // the PowerTaskList lines below drive the board.
  const std::vector<std::string> head = {
      "D 10:00:00.0 GameState.DebugPrintPower() - CREATE_GAME\n",
      "D 10:00:00.0 GameState.DebugPrintGame() - PlayerID=1, PlayerName=Me#1\n",
  };
  // The hero's change happens outside any block here, so the boards have no block end to wait for.
  // Entity 40 is never described, and the fight is expected all the same. No hero attacks before
  // the visual state returns to 1.
  const std::vector<std::string> board = {
      ptl("CREATE_GAME"), ptl("GameEntity EntityID=1"), ptl("Player EntityID=2 PlayerID=1 GameAccountId=[hi=1 lo=1]"),
      ptl("Player EntityID=3 PlayerID=9 GameAccountId=[hi=0 lo=0]"),
      ptl("FULL_ENTITY - Updating [entityName=H id=20 zone=HAND zonePos=1 cardId=HERO_A player=1] CardID=HERO_A"),
      ptl("    tag=CONTROLLER value=1"), ptl("    tag=CARDTYPE value=HERO"), ptl("    tag=ZONE value=HAND"),
      ptl("TAG_CHANGE Entity=Me#1 tag=HERO_ENTITY value=20"),
      ptl("TAG_CHANGE Entity=20 tag=PLAYER_ID value=1"),
      ptl("TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=2"),
      ptl("TAG_CHANGE Entity=Rival tag=HERO_ENTITY value=40"),
      ptl("TAG_CHANGE Entity=GameEntity tag=BOARD_VISUAL_STATE value=1"),
  };
  for (const char* type : {"GT_BATTLEGROUNDS", "GT_RANKED"}) {
    SCOPED_TRACE(type);
    Parser p;
    for (const auto& l : head) p.feed_line(l);
    // The game type arrives after CREATE_GAME, so the parser has to hold back its decision about
    // the game until this line.
    p.feed_line(std::string("D 10:00:00.0 GameState.DebugPrintGame() - GameType=") + type + "\n");
    for (const auto& l : board) p.feed_line(l);
    // The lobby is published at the end of a batch, which is why it comes last in the expected
    // order.
    p.end_batch();
    std::vector<std::string> types;
    for (const auto& e : p.events()) types.emplace_back(wire_tag(e));
    if (std::string_view(type) == "GT_RANKED") {
      // For a game of another kind nothing at all may come out, not even the game's start.
      EXPECT_TRUE(types.empty());
    } else {
      EXPECT_EQ(types, (std::vector<std::string>{"game_start", "combat", "combat_result", "lobby"}));
    }
  }
}

}  // namespace
