// Small hand-made fights whose odds are known exactly (or, where a target is random, to a
// few hundredths at 20,000 runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvn_sim/sim.hpp"

namespace {

using kvn_sim::Combat;
using kvn_sim::Minion;

// "id a/h kw kw..." with kw among taunt, ds, reborn, wf, mwf, poison, venom, stealth, cleave, golden.
Minion m(const std::string& text) {
  Minion out;
  std::string word;
  std::vector<std::string> words;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  out.card_id = words.at(0);
  const auto slash = words.at(1).find('/');
  out.attack = std::stoi(words[1].substr(0, slash));
  out.health = std::stoi(words[1].substr(slash + 1));
  for (std::size_t i = 2; i < words.size(); ++i) {
    const auto& k = words[i];
    if (k == "taunt") out.taunt = true;
    else if (k == "ds") out.divine_shield = true;
    else if (k == "reborn") out.reborn = true;
    else if (k == "wf") out.windfury = true;
    else if (k == "mwf") out.mega_windfury = true;
    else if (k == "poison") out.poisonous = true;
    else if (k == "venom") out.venomous = true;
    else if (k == "stealth") out.stealth = true;
    else if (k == "cleave") out.cleave = true;
    else if (k == "dr") out.deathrattle = true;
    else if (k == "golden") out.golden = true;
    else ADD_FAILURE() << "unknown keyword " << k;
  }
  return out;
}

Combat fight(std::vector<std::string> player, std::vector<std::string> opponent) {
  Combat c;
  c.round = 3;
  c.player.tier = 1;
  c.opponent.tier = 1;
  for (const auto& s : player) c.player.board.push_back(m(s));
  for (const auto& s : opponent) c.opponent.board.push_back(m(s));
  return c;
}

kvn_sim::Odds run(const Combat& c, int runs = 20000) {
  kvn_sim::Options opts;
  opts.runs = runs;
  opts.seed = 7;
  opts.threads = 2;
  return kvn_sim::simulate(c, opts);
}

struct Case {
  const char* name;
  std::vector<std::string> player, opponent;
  double win, tie, loss;
  double dealt_mean, taken_mean;
};

// Wrath Weaver (BGS_004) is a tier-1 minion with nothing to do in a fight: the stand-in for
// plain minions. Each side's tavern tier is 1, so a win deals 1 + 1 per surviving minion.
const Case kCases[] = {
    {"bigger wins", {"BGS_004 3/3"}, {"BGS_004 2/2"}, 1, 0, 0, 2, 0},
    {"equal trade ties", {"BGS_004 2/2"}, {"BGS_004 2/2"}, 0, 1, 0, 0, 0},
    {"slow trade ties", {"BGS_004 1/5"}, {"BGS_004 1/5"}, 0, 1, 0, 0, 0},
    {"no attack on either side ties", {"BGS_004 0/5"}, {"BGS_004 0/5"}, 0, 1, 0, 0, 0},
    {"empty board loses", {}, {"BGS_004 1/1", "BGS_004 1/1"}, 0, 0, 1, 0, 3},
    {"both empty tie", {}, {}, 0, 1, 0, 0, 0},
    {"divine shield wins the trade", {"BGS_004 2/1 ds"}, {"BGS_004 2/2"}, 1, 0, 0, 2, 0},
    {"without the shield it ties", {"BGS_004 2/1"}, {"BGS_004 2/2"}, 0, 1, 0, 0, 0},
    {"poison kills the bigger minion", {"BGS_004 1/2 poison"}, {"BGS_004 1/9"}, 1, 0, 0, 2, 0},
    // The shield takes the first hit; the second kills both.
    {"divine shield stops poison", {"BGS_004 1/2 poison"}, {"BGS_004 1/9 ds"}, 0, 1, 0, 0, 0},
    // Micro Mummy (1/2 printed) comes back as 1/1 and wins either way round.
    {"reborn comes back", {"BG_ULD_217 1/1 reborn"}, {"BGS_004 1/1"}, 1, 0, 0, 2, 0},
    // The opponent (two minions) starts; its 1/4 hits ours first. With the taunt our 3/3
    // must hit the 1/4 and the 5/1 then trades: a tie. Without it, half the time our 3/3
    // hits the 5/1 instead and the 1/4 survives.
    {"taunt is hit first", {"BGS_004 3/3"}, {"BGS_004 1/4 taunt", "BGS_004 5/1"}, 0, 1, 0, 0, 0},
    {"no taunt, a random target", {"BGS_004 3/3"}, {"BGS_004 1/4", "BGS_004 5/1"}, 0, 0.5, 0.5, 0, 1},
    // Ours start (two minions). With windfury the 1/10 kills the 1/2 before it can attack:
    // both ours survive. Without, the 1/2 hits the 0/1 half the time.
    {"windfury swings twice", {"BGS_004 1/10 wf", "BGS_004 0/1"}, {"BGS_004 1/2"}, 1, 0, 0, 3, 0},
    {"one swing leaves a counter", {"BGS_004 1/10", "BGS_004 0/1"}, {"BGS_004 1/2"}, 1, 0, 0, 2.5, 0},
    // Icky Imp dies beside six others: one of its two imps fits. 1 + 7 minions.
    {"deathrattle fills the board",
     {"BG21_029 1/1 dr", "BGS_004 0/1", "BGS_004 0/1", "BGS_004 0/1", "BGS_004 0/1", "BGS_004 0/1",
      "BGS_004 0/1"},
     {"BGS_004 1/1"}, 1, 0, 0, 8, 0},
    // Two Cord Pullers die at once; both bots come, then trade.
    {"simultaneous deaths summon on both sides", {"BG29_611 1/1 dr"}, {"BG29_611 1/1 dr"}, 0, 1, 0, 0, 0},
    // Unstable Ghoul's deathrattle hits every minion: the two 1/1s and our 0/1 die with it.
    {"deathrattle damages every minion", {"FP1_024 0/1 taunt dr", "BGS_004 0/1"}, {"BGS_004 1/1", "BGS_004 1/1"},
     0, 1, 0, 0, 0},
    {"the same without it", {"BGS_004 0/1 taunt", "BGS_004 0/1"}, {"BGS_004 1/1", "BGS_004 1/1"}, 0, 0, 1, 0, 3},
    // Cleave hits both neighbours of the target.
    {"cleave", {"BGS_004 3/10 cleave"}, {"BGS_004 0/3", "BGS_004 0/3 taunt", "BGS_004 0/3"}, 1, 0, 0, 2, 0},
    // A stealthed minion cannot be chosen while another can.
    {"stealth hides", {"BGS_004 2/2", "BGS_004 0/9 stealth"}, {"BGS_004 4/4"}, 0, 0, 1, 0, 2},
};

TEST(Fight, HandMadeFightsHaveTheirKnownOdds) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto odds = run(fight(c.player, c.opponent));
    EXPECT_NEAR(odds.win, c.win, 0.02);
    EXPECT_NEAR(odds.tie, c.tie, 0.02);
    EXPECT_NEAR(odds.loss, c.loss, 0.02);
    EXPECT_NEAR(odds.damage_dealt.mean, c.dealt_mean, 0.05);
    EXPECT_NEAR(odds.damage_taken.mean, c.taken_mean, 0.05);
    EXPECT_TRUE(odds.modeled) << c.name;
    EXPECT_EQ(odds.runs, 20000);
  }
}

struct PowerCase {
  const char* name;
  const char* hero_power;  // the player's
  std::vector<std::string> player, opponent;
  double win, tie, loss;
};

const PowerCase kPowerCases[] = {
    // Al'Akir: the leftmost minion gets divine shield (and taunt, windfury) and wins the trade.
    {"Swatting Insects", "TB_BaconShop_HP_086", {"BGS_004 2/1"}, {"BGS_004 2/2"}, 1, 0, 0},
    {"no hero power", "", {"BGS_004 2/1"}, {"BGS_004 2/2"}, 0, 1, 0},
    // Rokara: our 2/2 kills the 1/2 that attacked it, becomes 3/1 and trades with the 3/3.
    {"Glory of Combat", "BG20_HERO_100p", {"BGS_004 2/2"}, {"BGS_004 1/2", "BGS_004 3/3"}, 0, 1, 0},
    {"no kill bonus", "", {"BGS_004 2/2"}, {"BGS_004 1/2", "BGS_004 3/3"}, 0, 0, 1},
    // Tinker: the Cord Puller's Microbot comes as 4/1 and trades with what is left of the 2/4.
    {"Tinker", "TB_BaconShop_HP_015", {"BG29_611 1/1 ds dr"}, {"BGS_004 2/4"}, 0, 1, 0},
    {"plain Microbot", "", {"BG29_611 1/1 ds dr"}, {"BGS_004 2/4"}, 0, 0, 1},
};

TEST(Fight, HeroPowersThatActInTheFight) {
  for (const auto& c : kPowerCases) {
    SCOPED_TRACE(c.name);
    auto combat = fight(c.player, c.opponent);
    combat.player.hero_power = c.hero_power;
    const auto odds = run(combat, 2000);
    EXPECT_NEAR(odds.win, c.win, 0.001);
    EXPECT_NEAR(odds.tie, c.tie, 0.001);
    EXPECT_NEAR(odds.loss, c.loss, 0.001);
    EXPECT_TRUE(odds.modeled);
  }
}

TEST(Fight, DamageSpreadCapAndLethal) {
  auto c = fight({"BGS_004 5/5", "BGS_004 5/5", "BGS_004 5/5"}, {});
  c.player.tier = 4;
  auto odds = run(c, 1000);
  EXPECT_EQ(odds.win, 1.0);
  EXPECT_EQ(odds.damage_dealt.p10, 7);
  EXPECT_EQ(odds.damage_dealt.p90, 7);
  EXPECT_FALSE(odds.lethal_dealt.has_value());
  c.opponent.health = 7;
  c.player.health = 30;
  odds = run(c, 1000);
  EXPECT_EQ(odds.lethal_dealt.value(), 1.0);
  EXPECT_EQ(odds.lethal_taken.value(), 0.0);
  c.damage_cap = 5;
  odds = run(c, 1000);
  EXPECT_EQ(odds.damage_dealt.mean, 5);
  EXPECT_EQ(odds.lethal_dealt.value(), 0.0);
}

TEST(Fight, UnknownCardsAndGainedDeathrattlesAreNotModelled) {
  auto odds = run(fight({"BGS_004 2/2", "XYZ_999 2/2"}, {"BGS_004 1/1 dr", "BG19_010 3/2 dr"}), 100);
  EXPECT_FALSE(odds.modeled);
  EXPECT_EQ(odds.unmodeled, (std::vector<std::string>{"XYZ_999", "BGS_004"}));
  auto c = fight({"BGS_004 2/2"}, {"BGS_004 2/2"});
  c.opponent.trinkets = {"BG30_Trinket_1st", "BG30_MagicItem_001", "BG30_Trinket_2nd"};
  odds = run(c, 100);
  EXPECT_EQ(odds.unmodeled, (std::vector<std::string>{"BG30_MagicItem_001"}));
}

// Duos: a board whose teammate is still to come is beaten without its hero being hit; the
// last board of a team costs health as in a solo fight.
TEST(Fight, DuosBoardsBeatenBeforeTheTeammateCostNoHealth) {
  struct DuosCase {
    const char* what;
    bool player_waiting, opponent_waiting;
    double dealt, taken;  // mean damage; the player's 3/3 always beats the 1/1
  };
  const DuosCase cases[] = {
      {"both teammates to come", true, true, 0, 0},
      {"the opponent's teammate to come", false, true, 0, 0},
      {"only the player's teammate to come", true, false, 2, 0},
      {"last boards on both sides", false, false, 2, 0},
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    auto c = fight({"BGS_004 3/3"}, {"BGS_004 1/1"});
    c.player.teammate_waiting = d.player_waiting;
    c.opponent.teammate_waiting = d.opponent_waiting;
    const auto odds = run(c, 500);
    EXPECT_EQ(odds.win, 1.0);
    EXPECT_EQ(odds.damage_dealt.mean, d.dealt);
    EXPECT_EQ(odds.damage_taken.mean, d.taken);
    EXPECT_TRUE(odds.modeled);
  }
  // An empty board is beaten at once, still without a hit while the teammate waits.
  auto empty = fight({}, {"BGS_004 1/1"});
  empty.player.teammate_waiting = true;
  const auto odds = run(empty, 100);
  EXPECT_EQ(odds.loss, 1.0);
  EXPECT_EQ(odds.damage_taken.mean, 0);
}

// A minion that comes into the fight from the hand makes the fight unmodelled; any other
// minion in a hand changes nothing.
TEST(Fight, MinionsActingFromTheHandAreNotModelled) {
  auto c = fight({"BGS_004 3/3"}, {"BGS_004 1/1"});
  c.player.hand = {m("BGS_004 1/3"), m("XYZ_999 2/2")};
  EXPECT_TRUE(run(c, 100).modeled);
  c.opponent.hand = {m("BG32_330 10/6"), m("BG32_330_G 4/4")};
  const auto odds = run(c, 100);
  EXPECT_FALSE(odds.modeled);
  EXPECT_EQ(odds.unmodeled, (std::vector<std::string>{"BG32_330", "BG32_330_G"}));
}

TEST(Fight, SameSeedSameOddsWhateverTheThreads) {
  // A fight full of chance: random targets, deathrattles, shields, start-of-combat damage.
  const auto c = fight({"BG29_611 4/1 ds dr", "BGS_019 2/2", "BG31_803 2/2 taunt dr", "BG21_029 1/1 dr",
                        "OG_221 2/1 dr", "UNG_037 2/6 taunt dr", "EX1_531 2/2"},
                       {"BG19_010 3/2 dr", "BG_GVG_085 1/2 taunt ds", "YOD_026 2/1 dr", "BGS_061 3/1 dr",
                        "BGS_047 6/7", "OG_256 2/2 dr", "BG21_000 3/3 dr"});
  std::string first;
  for (int threads : {1, 2, 3, 5}) {
    kvn_sim::Options opts;
    opts.runs = 5000;
    opts.seed = 42;
    opts.threads = threads;
    auto j = kvn_sim::odds_to_json(kvn_sim::simulate(c, opts));
    j.erase("ms");
    if (first.empty()) first = j.dump();
    EXPECT_EQ(j.dump(), first) << threads << " threads";
  }
  kvn_sim::Options other;
  other.runs = 5000;
  other.seed = 43;
  auto j = kvn_sim::odds_to_json(kvn_sim::simulate(c, other));
  j.erase("ms");
  EXPECT_NE(j.dump(), first);
}

TEST(Fight, CancelStopsEarly) {
  const auto c = fight({"BGS_004 1/5"}, {"BGS_004 1/5"});
  std::atomic<bool> cancel{true};
  kvn_sim::Options opts;
  opts.runs = 100000;
  opts.cancel = &cancel;
  const auto odds = kvn_sim::simulate(c, opts);
  EXPECT_TRUE(odds.cancelled);
  EXPECT_LT(odds.runs, 100000);
}

TEST(CombatJson, ReadsTheEventAndItsExtraKeys) {
  const auto event = nlohmann::json::parse(R"({"type":"combat","round":6,"opponent_hero":"H2",
    "player_board":[{"card_id":"BGS_004","attack":3,"health":4,"golden":true,"keywords":["divine_shield","taunt"],"entity_id":5}],
    "opponent_board":[],
    "player_hero":{"card_id":"H1","health":20,"armor":3,"tier":4},
    "opponent":{"card_id":"H2","health":9,"armor":0,"tier":3},
    "player_hero_power":{"card_id":"BG22_HERO_003p","used":false},"opponent_hero_power":null,
    "player_trinkets":[],"opponent_trinkets":["T1"],"anomaly":null,"tribes":["BEAST"]})");
  const auto c = kvn_sim::combat_from_json(event);
  EXPECT_EQ(c.round, 6);
  ASSERT_EQ(c.player.board.size(), 1u);
  EXPECT_TRUE(c.player.board[0].golden);
  EXPECT_TRUE(c.player.board[0].taunt);
  EXPECT_TRUE(c.player.board[0].divine_shield);
  EXPECT_EQ(c.player.health, 23);
  EXPECT_EQ(c.player.tier, 4);
  EXPECT_EQ(c.opponent.hero, "H2");
  EXPECT_EQ(c.opponent.health, 9);
  EXPECT_EQ(c.opponent.trinkets, std::vector<std::string>{"T1"});
  EXPECT_FALSE(c.teammates_unknown);
  const auto odds = run(c, 100);
  EXPECT_EQ(odds.unmodeled, (std::vector<std::string>{"BG22_HERO_003p", "T1"}));
  const auto out = kvn_sim::odds_to_json(odds);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"win", "tie", "loss", "damage_dealt", "damage_taken", "runs",
                                            "modeled", "unmodeled", "ms", "lethal_dealt", "lethal_taken"}));
}

// Duos parts say which teammates are still to fight; an event that names a fighter without
// saying it cannot be played.
TEST(CombatJson, ReadsTheDuosPartAndTheHands) {
  auto event = nlohmann::json::parse(R"({"type":"combat","round":2,"opponent_hero":"H2",
    "player_board":[],"opponent_board":[],"fighter":"teammate",
    "player_teammate_waiting":false,"opponent_teammate_waiting":true,
    "player_hand":[],"opponent_hand":[{"card_id":"BG32_330","attack":4,"health":4,"golden":false,"keywords":[]}]})");
  auto c = kvn_sim::combat_from_json(event);
  EXPECT_FALSE(c.teammates_unknown);
  EXPECT_FALSE(c.player.teammate_waiting);
  EXPECT_TRUE(c.opponent.teammate_waiting);
  ASSERT_EQ(c.opponent.hand.size(), 1u);
  EXPECT_EQ(c.opponent.hand[0].attack, 4);
  event.erase("player_teammate_waiting");
  event.erase("opponent_teammate_waiting");
  c = kvn_sim::combat_from_json(event);
  EXPECT_TRUE(c.teammates_unknown);
  EXPECT_EQ(run(c, 10).unmodeled, (std::vector<std::string>{"BG32_330", "teammate"}));
}

}  // namespace

namespace {

// Random full boards of every kind of card in the table: every fight ends, odds add up to 1,
// and no board ever holds more than seven minions (the sanitizer builds catch the rest).
TEST(Fight, RandomBoardsOfEveryCardPlayOut) {
  const char* ids[] = {"BG29_611", "BG31_803", "BG21_029", "OG_221",  "UNG_037", "EX1_556", "BGS_061",
                       "BG19_010", "OG_256",   "BOT_606",  "OG_216",  "YOD_026", "BG21_000", "CFM_316",
                       "EX1_531",  "EX1_509",  "BGS_017",  "BG24_300", "BG29_888", "BGS_047", "BGS_019",
                       "EX1_162",  "NEW1_027", "EX1_507",  "GVG_021", "FP1_024", "BG21_006", "BG26_800",
                       "BOT_312",  "EX1_534",  "BG_ULD_217", "XYZ_UNKNOWN"};
  const char* keywords[] = {"", " taunt", " ds", " reborn", " wf", " mwf", " poison", " venom", " stealth", " cleave"};
  std::uint64_t state = 12345;
  auto next = [&](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> sides[2];
    for (auto& side : sides) {
      const int n = next(8);
      for (int i = 0; i < n; ++i) {
        std::string minion = std::string(ids[next(std::size(ids))]) + " " + std::to_string(next(12)) + "/" +
                           std::to_string(1 + next(12)) + keywords[next(std::size(keywords))];
        if (next(4) == 0) minion += " golden";
        side.push_back(minion);
      }
    }
    SCOPED_TRACE(round);
    const auto odds = run(fight(sides[0], sides[1]), 300);
    EXPECT_NEAR(odds.win + odds.tie + odds.loss, 1.0, 1e-9);
    EXPECT_GE(odds.damage_dealt.p90, odds.damage_dealt.p10);
    EXPECT_LE(odds.damage_taken.mean, 6 + 7 * 6);
  }
}

}  // namespace
