// Card names learnt from the log's entity references, and the game keys the
// watcher tells with each game's end.
#include "kvn_parser/card_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "kvn_parser/game_record.hpp"
#include "kvn_parser/parser.hpp"
#include "kvn_parser/watch.hpp"
#include "test_util.hpp"
#include "watch_util.hpp"

namespace {

namespace fs = std::filesystem;
using kvn_parser::CardName;
using kvn_parser::CardNameLearner;

// The log writes entity statements in two streams, told apart by this prefix. The cases below
// expect names from the task list's stream and none from the game's own.
constexpr const char* kGs = "D 13:54:29.9441205 GameState.DebugPrintPower() - ";
constexpr const char* kPtl = "D 13:54:30.0021010 PowerTaskList.DebugPrintPower() - ";

// One learner takes all the lines, so a name learnt from an earlier line can keep a later one out.
// The result is in the order of learning.
std::vector<CardName> learn(const std::vector<std::string>& lines) {
  CardNameLearner learner;
  for (const auto& l : lines) learner.feed_line(l);
  return learner.take_learnt();
}

// A row of the table: `what` labels a failure, `lines` go through one learner in order, and `want`
// must match in both content and order.
struct Case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<CardName> want;
};

TEST(CardNameLearner, EntityReferenceForms) {
  // A name ends at the " id=" that a number follows, so neither the first ] nor the first " id="
  // may cut it. In "Foo [bar] id=x id=12 zone=SETASIDE" the name is "Foo [bar] id=x" and 12 is the
  // entity's id.
  const std::vector<Case> cases = {
      {"a tag change",
       {std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Kel'Thuzad id=5 zone=PLAY zonePos=0 "
                           "cardId=TB_BaconShop_HERO_KelThuzad player=1] tag=HEALTH value=40\n"},
       {{"TB_BaconShop_HERO_KelThuzad", "Kel'Thuzad"}}},
      {"the task list's stream, CRLF and indentation",
       {std::string(kPtl) + "    SHOW_ENTITY - Updating Entity=[entityName=Rakanishu d\u2019Orgrimmar id=71 zone=HAND "
                            "zonePos=1 cardId=TB_BaconShop_HERO_75_SKIN_G player=5] CardID=TB_BaconShop_HERO_75_SKIN_G\r\n"},
       {{"TB_BaconShop_HERO_75_SKIN_G", "Rakanishu d\u2019Orgrimmar"}}},
      {"a name with blanks, brackets and an id-like word",
       {std::string(kPtl) + "FULL_ENTITY - Updating [entityName=Foo [bar] id=x id=12 zone=SETASIDE zonePos=0 "
                           "cardId=BG_FOO player=2] CardID=BG_FOO\n"},
       {{"BG_FOO", "Foo [bar] id=x"}}},
      {"a reference without a zone",
       {std::string(kPtl) + "TAG_CHANGE Entity=[entityName=\u8f9b\u8fbe\u82df\u8428 id=64 "
                            "cardId=TB_BaconShop_HERO_27 player=5] tag=ZONE value=PLAY\n"},
       {{"TB_BaconShop_HERO_27", "\u8f9b\u8fbe\u82df\u8428"}}},
      {"two references of one line, in order",
       {std::string(kPtl) + "BLOCK_START BlockType=ATTACK Entity=[entityName=Wrath Weaver id=80 zone=PLAY zonePos=1 "
                            "cardId=BGS_004 player=5] EffectCardId=System.Collections.Generic.List`1[System.String] "
                            "EffectIndex=0 Target=[entityName=Alleycat id=91 zone=PLAY zonePos=2 cardId=CFM_315 "
                            "player=13] SubOption=-1\n"},
       {{"BGS_004", "Wrath Weaver"}, {"CFM_315", "Alleycat"}}},
      {"a card is learnt once, by its first name",
       {std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Alleycat id=91 zone=PLAY zonePos=2 cardId=CFM_315 player=13] "
                            "tag=ATK value=2\n",
        std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Chat de ruelle id=92 zone=PLAY zonePos=3 cardId=CFM_315 "
                           "player=13] tag=ATK value=2\n"},
       {{"CFM_315", "Alleycat"}}},
      {"the game's own stream is left to the task list, which names the same entities",
       {std::string(kGs) + "TAG_CHANGE Entity=[entityName=Kel'Thuzad id=5 zone=PLAY zonePos=0 "
                           "cardId=TB_BaconShop_HERO_KelThuzad player=1] tag=HEALTH value=40\n",
        "D 13:54:31.1 GameState.SendChoices() -   m_chosenEntities[0]=[entityName=Rat id=64 "
        "cardId=BG_RAT player=5]\n"},
       {}},
      {"hidden cards and unknown entities teach nothing",
       {std::string(kPtl) + "TAG_CHANGE Entity=[entityName=UNKNOWN ENTITY [cardType=INVALID] id=20 zone=HAND zonePos=0 "
                           "cardId= player=2] tag=ZONE value=HAND\n",
        std::string(kPtl) + "TAG_CHANGE Entity=[entityName=UNKNOWN ENTITY [cardType=MINION] id=21 zone=HAND zonePos=0 "
                           "cardId=BG_SECRET player=2] tag=ZONE value=HAND\n",
        std::string(kPtl) + "TAG_CHANGE Entity=[entityName= id=22 zone=HAND zonePos=0 cardId=BG_EMPTY player=2] "
                           "tag=ZONE value=HAND\n"},
       {}},
      {"a name that is not valid UTF-8 teaches nothing, the next valid one does",
       {std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Bad\xff\xfe id=30 zone=PLAY zonePos=1 cardId=BG_BAD player=1] "
                           "tag=ATK value=1\n",
        std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Good id=30 zone=PLAY zonePos=1 cardId=BG_BAD player=1] "
                           "tag=ATK value=1\n"},
       {{"BG_BAD", "Good"}}},
      {"lines without a reference, and a cut-off one",
       {std::string(kGs) + "TAG_CHANGE Entity=GameEntity tag=TURN value=3\n",
        std::string(kPtl) + "FULL_ENTITY - Creating ID=55 CardID=BGS_004\n",
        std::string(kPtl) + "TAG_CHANGE Entity=[entityName=Cut id=\n"},
       {}},
  };
  // Each case gets a fresh learner, so the same card may appear in several cases.
  for (const auto& c : cases) EXPECT_EQ(learn(c.lines), c.want) << c.what;
}

// Taking the names empties the list of new ones but not the memory of known cards: the same line
// fed again yields nothing, while size() still counts the one card.
TEST(CardNameLearner, HandsEachNameOutOnce) {
  CardNameLearner learner;
  const std::string line = std::string(kPtl) +
                           "TAG_CHANGE Entity=[entityName=Alleycat id=91 zone=PLAY zonePos=2 cardId=CFM_315 "
                           "player=13] tag=ATK value=2\n";
  learner.feed_line(line);
  EXPECT_EQ(learner.take_learnt().size(), 1u);
  learner.feed_line(line);
  EXPECT_TRUE(learner.take_learnt().empty());
  EXPECT_EQ(learner.size(), 1u);
}

// The heroes a real log offers are named in the language of the client that wrote it.
std::map<std::string, std::string> offered_hero_names(const fs::path& log) {
  // The same text is read twice, by the parser for the offers and by the learner for the names,
  // and the two are joined by card id. A hero is therefore found wherever in the log its name
  // appears, even after the offer.
  const std::string text = kvn_test::read_all(log.string());
  kvn_parser::Parser parser;
  kvn_test::feed_text(parser, text);
  CardNameLearner learner;
  // Cuts the text into lines that keep their newline. A last line without one is taken whole:
  // "ab\ncd" gives pieces of 3 and 2 characters, then the rest is empty and the loop ends.
  for (std::string_view rest = text; !rest.empty();) {
    const auto nl = rest.find('\n');
    const auto len = nl == std::string_view::npos ? rest.size() : nl + 1;
    learner.feed_line(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  std::map<std::string, std::string> learnt;
  for (auto& n : learner.take_learnt()) learnt[n.card_id] = n.name;
  std::map<std::string, std::string> out;
  for (const auto& e : parser.events()) {
    if (const auto* offer = std::get_if<kvn_parser::HeroesOffered>(&e)) {
      // An offered hero without a learnt name stays in the map as "(none)", so the comparison
      // shows which one is missing.
      for (const auto& id : offer->card_ids) out[id] = learnt.count(id) ? learnt[id] : "(none)";
    }
  }
  return out;
}

TEST(CardNameLearner, RealLogsNameTheirHeroesInTheirOwnLanguage) {
  // `heroes` is compared as a whole map, so an extra offered hero fails the test just as a missing
  // one does.
  struct Log {
    fs::path dir;
    const char* name;
    std::map<std::string, std::string> heroes;
  };
  const fs::path repo = fs::path(KVN_REPO_CORPUS_DIR) / "logs";
  const fs::path shared = fs::path(KVN_CORPUS_DIR) / "logs";
  const std::vector<Log> logs = {
      {repo, "bg-2024-oridata-crlf",
       {{"BG26_HERO_102", "\u56e0\u845b\uff0c\u94a2\u94c1\u9882\u6b4c"},
        {"TB_BaconShop_HERO_27", "\u8f9b\u8fbe\u82df\u8428"},
        {"TB_BaconShop_HERO_36_SKIN_F", "\u573a\u95f4\u821e\u8005\u8fbe\u745e\u5c14"},
        {"TB_BaconShop_HERO_95_SKIN_D", "\u51cc\u971c\u683c\u96f7\u5e03"}}},
      {repo, "bg-2021-12-01_37ba6378b1",
       {{"BG20_HERO_280", "Kurtrus Ashfallen"},
        {"BG20_HERO_102", "Overlord Saurfang"},
        {"TB_BaconShop_HERO_62", "Maiev Shadowsong"},
        {"TB_BaconShop_HERO_08", "Illidan Stormrage"}}},
      {shared, "bg-2024-12-15_df1d58ea6d",
       {{"TB_BaconShop_HERO_75_SKIN_G", "Rakanishu d\u2019Orgrimmar"},
        {"BG31_HERO_006", "Exarque Othaar"},
        {"BG28_HERO_400", "Yeux-de-Serpent"},
        {"TB_BaconShop_HERO_58_SKIN_E", "Magist\u00e8re Malygos"}}},
      {shared, "bg-2025-04-29_d146d0cfad",
       {{"BG31_HERO_006", "Exarque Othaar"},
        {"TB_BaconShop_HERO_17_SKIN_C", "Millificent Temp\u00eate-de-Murloc"},
        {"BG21_HERO_000_SKIN_D", "Cariel, l\u2019\u00e9lue"},
        {"TB_BaconShop_HERO_91", "Z\u00e9phrys le Grand"}}},
      {shared, "bg-2025-12-04_24cee1e085",
       {{"TB_BaconShop_HERO_35", "\u5c24\u683c-\u8428\u9686"},
        {"TB_BaconShop_HERO_78", "\u9f50\u6069\u74e6\u62c9"},
        {"TB_BaconShop_HERO_43", "\u6050\u9f99\u5927\u5e08\u5e03\u83b1\u6069"},
        {"TB_BaconShop_HERO_62", "\u739b\u7ef4\u00b7\u5f71\u6b4c"}}},
  };
  // Counts the logs that were really compared, since absent ones are skipped.
  int checked = 0;
  for (const auto& log : logs) {
    const fs::path file = log.dir / (std::string(log.name) + ".log");
    if (!fs::exists(file)) continue;  // the larger collection is not beside every checkout
    EXPECT_EQ(offered_hero_names(file), log.heroes) << log.name;
    ++checked;
  }
  // Without this floor the test would pass on nothing if all the files were absent.
  EXPECT_GE(checked, 2);
}

// Follows a folder holding `log` as its Power.log until it was read to its
// end; returns the keys told with the games' ends and the names learnt.
struct Followed {
  // One entry per call of on_game_key, in order; an empty optional records a game told without a
  // key.
  std::vector<std::optional<std::string>> keys;
  std::size_t game_overs = 0;
  std::map<std::string, std::string> names;
};

Followed follow(const fs::path& log) {
  // The whole log is in place before the watcher starts, so its first pass over the folder can
  // read it to the end.
  kvn_test::watching::TempDir dir;
  const fs::path power = dir.path / "Hearthstone_2025_01_01_10_00_00" / "Power.log";
  kvn_test::watching::append(power, kvn_test::read_all(log.string()));
  Followed out;
  // Carries the news that the log was read from the watching thread to this one. A promise takes a
  // value once: a second set_value() throws.
  std::promise<void> read;
  kvn_parser::WatchExtras extras;
  // The callbacks write to `out` by reference without a lock. That holds because this function
  // reads `out` only after the watching thread is joined.
  extras.on_game_key = [&](const std::optional<std::string>& key) { out.keys.push_back(key); };
  extras.on_card_names = [&](const std::vector<CardName>& names) {
    // emplace() reports false for a card id already present, so a card told twice fails here even
    // if both names agree.
    for (const auto& n : names) EXPECT_TRUE(out.names.emplace(n.card_id, n.name).second) << n.card_id;
  };
  std::stop_source stop;
  std::thread t([&] {
    kvn_parser::watch(
        dir.path,
        [&](const kvn_parser::Event& e) {
          if (!std::holds_alternative<kvn_parser::GameOver>(e)) return;
          // The key is told just before its game over.
          EXPECT_EQ(out.keys.size(), out.game_overs + 1);
          ++out.game_overs;
        },
        stop.get_token(), [&] { read.set_value(); }, extras);
  });
  // This must not be an ASSERT: returning early would destroy a thread that is still joinable,
  // which terminates the process. After a timeout the stop and join below still run.
  EXPECT_EQ(read.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  stop.request_stop();
  t.join();
  return out;
}

// Two routes through the same log must agree: the watcher, following a copy of the file, and
// read_game_records(), reading the original.
TEST(WatchExtras, EachGameOverComesWithTheHistorysKeyForThatGame) {
  int seedless = 0;
  for (const char* name : {"bg-2020-09-08_6ba5467449", "bg-2019-11-10_6658205029", "bg-2021-12-01_37ba6378b1"}) {
    const fs::path log = fs::path(KVN_REPO_CORPUS_DIR) / "logs" / (std::string(name) + ".log");
    const auto followed = follow(log);
    const auto records = kvn_parser::read_game_records(log);
    ASSERT_TRUE(records.error.empty()) << records.error;
    std::vector<std::optional<std::string>> want;
    // The record's plain string becomes a filled optional, so a game over that the watcher told
    // without a key cannot match.
    for (const auto& r : records.games) want.push_back(r.key);
    EXPECT_EQ(followed.keys, want) << name;
    EXPECT_EQ(followed.game_overs, want.size()) << name;
    // Counts the keys that begin with "h" over all three logs; the check after the loop needs at
    // least one.
    for (const auto& r : records.games) seedless += r.key.starts_with("h");
    EXPECT_FALSE(followed.names.empty()) << name;
  }
  EXPECT_GE(seedless, 1);  // the digest, not only the seed, is checked
}

}  // namespace
