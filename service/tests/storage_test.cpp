// The storage over both engines: migrations, counters under concurrent
// writers (several processes on one database), values that look like SQL.
#include <thread>

#include "support.hpp"

using kvn_service::MatchRecord;
using kvn_service::Storage;

namespace {

// Runs the storage tests on both engines, the parameter naming the engine that fresh_database
// makes a database for. A test builds records with game(), hands them to record_match and reads
// the counters back through the statistics calls. record_match answers true for a new game and
// false for a repeat, so answers and counters are checked against each other. A second Storage on
// the same URL stands for a restart or for another process.
class StorageTest : public ::testing::TestWithParam<std::string> {};

// Sets only place, hero and cards; the other fields keep MatchRecord's defaults until a test
// changes them.
MatchRecord game(int placement, std::string hero, std::vector<std::string> cards) {
  MatchRecord m;
  m.placement = placement;
  m.hero_card = std::move(hero);
  m.cards = std::move(cards);
  return m;
}

TEST_P(StorageTest, MigratesOnceAndKeepsDataAcrossRestarts) {
  std::string url = kvn_test::fresh_database(GetParam());
  {
    // The scope ends the first Storage before the database is opened again, so the checks after it
    // read what the database kept.
    Storage s(kvn_service::open_database(url));
    EXPECT_EQ(s.schema_version(), kvn_service::kSchemaVersion);
    EXPECT_TRUE(s.record_match(game(2, "H1", {"C1"})));
  }
  Storage again(kvn_service::open_database(url));
  EXPECT_EQ(again.schema_version(), kvn_service::kSchemaVersion);
  EXPECT_EQ(again.match_count(), 1);
  EXPECT_EQ(again.hero_stats({"H1"})["H1"].games, 1);

  // A database written by a newer service is left alone.
  {
    auto db = kvn_service::open_database(url);
    auto c = db->lease();
    // One row above kSchemaVersion is enough to make the database look newer, and opening it must
    // then throw.
    c->query("INSERT INTO schema_migrations (version, applied_at) VALUES (?, 0)",
             {std::int64_t{kvn_service::kSchemaVersion + 1}});
  }
  EXPECT_THROW(Storage(kvn_service::open_database(url)), kvn_service::DbError);
}

TEST_P(StorageTest, ValuesThatLookLikeSqlAreStoredAsText) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database(GetParam())));
  // Quotes and comment marks would break out of a literal pasted into a statement, ? and $1 look
  // like bound parameters, and % and _ would match other rows if a lookup used LIKE.
  const std::vector<std::string> nasty = {"'; DROP TABLE matches; --", "\" OR 1=1 --", "x\\' OR ''='",
                                          "Robert'); DELETE FROM hero_stats;--", "?", "$1", "%", "_"};
  for (const auto& v : nasty) {
    MatchRecord m = game(3, v, {v, v + "2"});
    m.comp_slug = v;
    // A key of its own makes each of the eight values a separate game.
    m.game_key = v;
    m.trinkets_offered = {v};
    m.trinkets_picked = {v};
    EXPECT_TRUE(s.record_match(m)) << v;
    auto acc = s.create_account(v);
    // The token string is looked up just as it was stored; TestService stores the SHA-256 of a
    // token here instead.
    s.add_token(acc, v, v);
    EXPECT_EQ(s.account_for_token(v), acc) << v;
    s.put_lobby(acc, v);
    EXPECT_EQ(s.lobby(acc)->body, v);
  }
  EXPECT_EQ(s.match_count(), static_cast<std::int64_t>(nasty.size()));
  for (const auto& v : nasty) {
    // Each value must find its own row and no other: one game at place 3 gives games 1 and a
    // placement sum of 3.
    EXPECT_EQ(s.hero_stats({v})[v].games, 1) << v;
    EXPECT_EQ(s.card_stats(v)->games, 1) << v;
    EXPECT_EQ(s.comp_stats({v})[v].placement_sum, 3) << v;
    EXPECT_EQ(s.trinket_stats({v})[v].picked, 1) << v;
  }
  EXPECT_FALSE(s.account_for_token("' OR '1'='1").has_value());
}

// Several writers on one database, as several service processes on one
// PostgreSQL (or threads on one SQLite file): every game counted exactly once.
TEST_P(StorageTest, ConcurrentWritersFromSeveralNodesCountEveryGameOnce) {
  std::string url = kvn_test::fresh_database(GetParam());
  Storage node_a(kvn_service::open_database(url));
  Storage node_b(kvn_service::open_database(url));
  // Makes 100 different games, each sent twice, so 200 calls must count 100.
  constexpr int kThreads = 4, kGames = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads write first through node_a and even ones through node_b, then each repeats
      // through the other node, so new games and repeats meet on both.
      Storage& s = t % 2 ? node_a : node_b;
      for (int g = 0; g < kGames; ++g) {
        // Each game twice, from two nodes: the second is a repeat.
        auto m = game(1 + (g % 8), "HERO", {"CARD_" + std::to_string(t), "G" + std::to_string(g), "SHARED"});
        // Thread and round together make the key unique, as t1g7; the hero is shared and the
        // places come round again every eight games.
        m.game_key = "t" + std::to_string(t) + "g" + std::to_string(g);
        s.record_match(m);
        (t % 2 ? node_b : node_a).record_match(m);
      }
    });
  }
  // The totals are settled only once all writers have ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(node_a.match_count(), kThreads * kGames);
  auto hero_a = node_a.hero_stats({"HERO"})["HERO"], hero_b = node_b.hero_stats({"HERO"})["HERO"];
  EXPECT_EQ(hero_a.games, kThreads * kGames);
  std::int64_t sum = 0, firsts = 0, top4 = 0;
  // Works out one thread's share: 25 games run through places 1 to 8 three times and end on
  // another 1, so sum is 3 * 36 + 1 = 109, firsts 4 and top4 13. Four threads make 436, 16 and 52.
  for (int g = 0; g < kGames; ++g) {
    int p = 1 + (g % 8);
    sum += p, firsts += p == 1, top4 += p <= 4;
  }
  EXPECT_EQ(hero_a.placement_sum, kThreads * sum);
  EXPECT_EQ(hero_a.firsts, kThreads * firsts);
  EXPECT_EQ(hero_a.top4s, kThreads * top4);
  EXPECT_EQ(hero_b.placement_sum, hero_a.placement_sum);
  // Every game holds this card, so all threads add to the same counter, where a lost update would
  // show.
  EXPECT_EQ(node_b.card_stats("SHARED")->games, kThreads * kGames);
}

TEST_P(StorageTest, ContentKeyIgnoresCardOrderAndSkins) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database(GetParam())));
  EXPECT_TRUE(s.record_match(game(4, "TB_BaconShop_HERO_KelThuzad", {"A", "B"})));
  // Order, the doubled A and the skin suffix do not make a new game, but the next record's place,
  // 5 instead of 4, does.
  EXPECT_FALSE(s.record_match(game(4, "TB_BaconShop_HERO_KelThuzad_SKIN_C", {"B", "A", "A"})));
  EXPECT_TRUE(s.record_match(game(5, "TB_BaconShop_HERO_KelThuzad", {"A", "B"})));
  MatchRecord no_place = game(1, "H", {});
  no_place.placement.reset();
  EXPECT_TRUE(s.record_match(no_place));  // recorded, counted nowhere
  // count() shows whether a row came back; operator[] would add an empty one.
  EXPECT_EQ(s.hero_stats({"H"}).count("H"), 0u);
}

// A Duos game is kept, apart from the solo statistics (its place is the team's,
// 1-4), and never taken for the solo game with the same hero, place and cards.
TEST_P(StorageTest, DuosGamesAreKeptOutOfTheSoloStatistics) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database(GetParam())));
  MatchRecord duos = game(2, "DUO_HERO", {"DUO_CARD"});
  duos.game_mode = "duos";
  duos.trinkets_offered = {"BG30_MagicItem_1"};
  EXPECT_TRUE(s.record_match(duos));
  EXPECT_FALSE(s.record_match(duos));
  EXPECT_EQ(s.hero_stats({"DUO_HERO"}).count("DUO_HERO"), 0u);
  EXPECT_FALSE(s.card_stats("DUO_CARD"));
  EXPECT_EQ(s.trinket_stats({"BG30_MagicItem_1"}).count("BG30_MagicItem_1"), 0u);
  // Differs from the Duos game in mode and trinkets only, and must still be recorded as new.
  EXPECT_TRUE(s.record_match(game(2, "DUO_HERO", {"DUO_CARD"})));
  EXPECT_EQ(s.hero_stats({"DUO_HERO"}).at("DUO_HERO").games, 1);
  EXPECT_EQ(s.card_stats("DUO_CARD")->games, 1);
  EXPECT_EQ(s.match_count(), 2);
}

// A game key counts the player's game once whichever way it came first; the
// other players of the same lobby (same seed, other heroes) count on their own.
TEST_P(StorageTest, GameKeyCountsEachPlayersGameOnce) {
  struct Step {
    const char* what;
    std::optional<std::string> key;
    const char* source;
    const char* hero;
    std::vector<std::string> cards;
    bool recorded;
  };
  // The order matters, as each answer rests on the games before it. Four steps record a game: the
  // import, the other player, the key-only report and the report without a key. The last two of
  // these share a hero, hence the 2 games for BG22_HERO_305 below.
  const Step steps[] = {
      {"imported", "496858439", "import", "BG20_HERO_102", {"BGS_116", "BG20_301"}, true},
      {"reported with other cards", "496858439", "report", "BG20_HERO_102", {"BGS_116", "BG20_301", "BG20_HERO_102"},
       false},
      {"reported with the skin", "496858439", "report", "BG20_HERO_102_SKIN_A", {"X"}, false},
      {"another player of the lobby", "496858439", "report", "TB_BaconShop_HERO_08", {"BGS_116"}, true},
      {"reported first, key only", "h00ff00ff00ff00ff", "report", "BG22_HERO_305", {"A"}, true},
      {"then imported", "h00ff00ff00ff00ff", "import", "BG22_HERO_305", {"A", "B"}, false},
      {"report without a key: content decides", std::nullopt, "report", "BG22_HERO_305", {"A", "C"}, true},
      {"same content again without a key", std::nullopt, "report", "BG22_HERO_305", {"C", "A"}, false},
  };
  Storage s(kvn_service::open_database(kvn_test::fresh_database(GetParam())));
  for (const auto& st : steps) {
    MatchRecord m = game(3, st.hero, st.cards);
    m.game_key = st.key;
    m.source = st.source;
    EXPECT_EQ(s.record_match(m), st.recorded) << st.what;
  }
  EXPECT_EQ(s.match_count(), 4);
  EXPECT_EQ(s.hero_stats({"BG20_HERO_102"})["BG20_HERO_102"].games, 1);
  EXPECT_EQ(s.hero_stats({"BG22_HERO_305"})["BG22_HERO_305"].games, 2);

  // A database whose imports kept the bare game key still knows those games.
  const std::string url = kvn_test::fresh_database(GetParam());
  // Opened before the insert, so that the matches table exists by then.
  Storage legacy(kvn_service::open_database(url));
  {
    auto db = kvn_service::open_database(url);
    auto c = db->lease();
    // The stored key is the bare 42, with the hero only in its own column, so a repeat has to be
    // told by key and hero together.
    c->query("INSERT INTO matches (source, game_key, content_key, placement, game_mode, hero_card, cards,"
             " trinkets_offered, trinkets_picked, created_at) VALUES ('import', '42', 'c', 2, 'solo',"
             " 'TB_BaconShop_HERO_08', '[]', '[]', '[]', 0)");
  }
  MatchRecord again = game(2, "TB_BaconShop_HERO_08_SKIN_B", {"Z"});
  again.game_key = "42";
  EXPECT_FALSE(legacy.record_match(again));
  // The same key with another hero is another player's game, which the old row must not block.
  again.hero_card = "BG20_HERO_102";
  EXPECT_TRUE(legacy.record_match(again));
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
