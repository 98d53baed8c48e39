// The counter rows kept by row: the same figures as the storage whatever was
// asked before, a local write seen at once, another node's after the lifetime.
#include <chrono>
#include <thread>

#include <kvn_parser/parser.hpp>

#include "counter_cache.hpp"
#include "support.hpp"

using kvn_service::Counter;
using kvn_service::CounterCache;
using kvn_service::MatchRecord;
using kvn_service::Storage;

namespace {

// Figures are kept by base hero (skins count for it).
const std::string kKelThuzad(kvn_parser::base_hero("TB_BaconShop_HERO_KelThuzad"));

// Every game is offered the same two trinkets and picks the first, so the second has offers but no
// picks. The hero is stored as given, skin suffix included, which leaves the folding into the base
// hero to the code under test.
MatchRecord game(int placement, std::string hero, std::optional<std::string> comp, std::vector<std::string> cards,
                 std::string key) {
  MatchRecord m;
  m.placement = placement;
  m.hero_card = std::move(hero);
  m.comp_slug = std::move(comp);
  m.cards = std::move(cards);
  m.trinkets_offered = {"BG30_MagicItem_001", "BG30_MagicItem_002"};
  m.trinkets_picked = {"BG30_MagicItem_001"};
  m.game_key = std::move(key);
  return m;
}

bool same(const Counter& a, const Counter& b) {
  return a.games == b.games && a.placement_sum == b.placement_sum && a.firsts == b.firsts && a.top4s == b.top4s;
}

// With equal sizes, finding each key of one map in the other proves the key sets equal, whatever
// the order of iteration. {undead} against {demons} passes the size check and fails at find().
template <typename M>
bool same_map(const M& a, const M& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !same(v, it->second)) return false;
  }
  return true;
}

// One round gives the base hero two games, since the skin counts for it: placements 1 and 5, so a
// sum of 6, one first and one top four. Only one of the two is with undead, and BGS_004 is in
// both. The round number keeps game keys and second cards distinct between calls.
void record_some(Storage& s, int round) {
  const std::string r = std::to_string(round);
  ASSERT_TRUE(s.record_match(game(1, "TB_BaconShop_HERO_KelThuzad", "undead", {"BGS_004", "C" + r}, "a" + r)));
  ASSERT_TRUE(s.record_match(game(5, "TB_BaconShop_HERO_KelThuzad_SKIN_A", "demons", {"BGS_004", "D" + r}, "b" + r)));
  ASSERT_TRUE(s.record_match(game(3, "BG20_HERO_202", "undead", {"BG20_100", "E" + r}, "c" + r)));
}

// Reads in an order where later requests overlap earlier ones (cached rows,
// known-absent rows and rows never asked mixed in one request).
TEST(CounterCache, AnswersAsTheStorageDoesWhateverWasAskedBefore) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database("sqlite")));
  // The lifetime is 200 times that of the next test, so rows kept in the first pass can still
  // serve the second.
  CounterCache cache(s, 60000);
  record_some(s, 0);
  // Mixes a skin with base heroes, a hero without games (BG20_HERO_102), a hero named twice and an
  // empty request. A repeated name must not add to the figures or to the number of rows.
  const std::vector<std::vector<std::string>> hero_sets = {
      {"TB_BaconShop_HERO_KelThuzad"},
      {"TB_BaconShop_HERO_KelThuzad_SKIN_A", "BG20_HERO_202", "BG20_HERO_102"},
      {"BG20_HERO_102", "TB_BaconShop_HERO_KelThuzad", "BG20_HERO_202", "BG20_HERO_202"},
      {},
  };
  const std::vector<std::vector<std::string>> slug_sets = {{"undead"}, {"undead", "demons", "nobody"}, {}};
  // The second pass repeats requests whose rows, present or absent, have all been asked for once,
  // so a wrongly kept row would show there.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& heroes : hero_sets) {
      EXPECT_TRUE(same_map(cache.hero_stats(heroes), s.hero_stats(heroes))) << pass;
      for (const auto& slugs : slug_sets) {
        auto got = cache.comp_stats_for_heroes(heroes, slugs);
        auto want = s.comp_stats_for_heroes(heroes, slugs);
        // The sizes have to be compared first, because got[h] below inserts an empty entry for a
        // hero that is missing.
        ASSERT_EQ(got.size(), want.size()) << pass;
        for (const auto& [h, by_slug] : want) EXPECT_TRUE(same_map(got[h], by_slug)) << h;
        EXPECT_TRUE(same_map(cache.comp_stats(slugs), s.comp_stats(slugs)));
        for (const auto& h : heroes) EXPECT_TRUE(same_map(cache.comp_stats_for_hero(h, slugs), s.comp_stats_for_hero(h, slugs)));
      }
    }
    for (const std::string card : {"BGS_004", "BG20_100", "C0", "never-seen"}) {
      auto got = cache.card_stats(card);
      auto want = s.card_stats(card);
      // For a card never seen, both sides must be empty. Stopping here on a difference also keeps
      // the dereference of got below from reading an empty optional.
      ASSERT_EQ(got.has_value(), want.has_value()) << card;
      if (want) {
        EXPECT_TRUE(same(*got, *want)) << card;
      }
    }
    const std::vector<std::string> trinkets = {"BG30_MagicItem_001", "BG30_MagicItem_002", "none"};
    auto got = cache.trinket_stats(trinkets);
    auto want = s.trinket_stats(trinkets);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [k, v] : want) EXPECT_EQ(got[k].picked, v.picked) << k;
  }
}

TEST(CounterCache, ALocalWriteShowsAtOnceAnotherNodesAfterTheLifetime) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database("sqlite")));
  CounterCache cache(s, 300);
  const std::vector<std::string> kt = {"TB_BaconShop_HERO_KelThuzad"};
  const std::vector<std::string> undead = {"undead"};
  // Asks by the full hero id but looks the result up under the base hero, the key the figures are
  // kept by. A hero without a row gets a default entry from the [] operator, which reads as 0
  // games.
  auto games = [&] { return cache.hero_stats(kt)[kKelThuzad].games; };
  auto pair_games = [&] { return cache.comp_stats_for_heroes(kt, undead)[kKelThuzad]["undead"].games; };
  auto card_games = [&] { return cache.card_stats("BGS_004").value_or(Counter{}).games; };
  EXPECT_EQ(games(), 0);  // known to be absent, and kept so
  EXPECT_EQ(pair_games(), 0);
  EXPECT_EQ(card_games(), 0);

  record_some(s, 1);  // recorded here
  cache.invalidate();
  // Also shows that invalidate() drops what was remembered as absent: the three zeros read above
  // would otherwise stay until their lifetime ended.
  EXPECT_EQ(games(), 2);
  EXPECT_EQ(pair_games(), 1);
  EXPECT_EQ(card_games(), 2);

  // Written straight to the storage, behind the back of the cache, which is how a write by another
  // node looks from here.
  record_some(s, 2);  // recorded by another node: not invalidated here
  EXPECT_EQ(games(), 2) << "kept within the lifetime";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each figure comes from its own kind of row and may run out at its own moment, so the loop
  // waits for all three. The 30 seconds only bound a failing run; the checks after the loop
  // decide.
  while ((games() != 4 || pair_games() != 2 || card_games() != 4) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(games(), 4);
  EXPECT_EQ(pair_games(), 2);
  EXPECT_EQ(card_games(), 4);
}

// The first read finds no row. Had that absence been kept, the second read would miss the two
// games, since invalidate() is not called in between.
TEST(CounterCache, WithoutALifetimeEveryReadGoesToTheStorage) {
  Storage s(kvn_service::open_database(kvn_test::fresh_database("sqlite")));
  CounterCache cache(s, 0);
  const std::vector<std::string> kt = {"TB_BaconShop_HERO_KelThuzad"};
  EXPECT_EQ(cache.hero_stats(kt).size(), 0u);
  record_some(s, 1);
  EXPECT_EQ(cache.hero_stats(kt)[kKelThuzad].games, 2);
}

}  // namespace
