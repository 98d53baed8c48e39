// The answer cache: who computes an answer after a write and after its
// lifetime, and how soon a write shows.
#include <chrono>
#include <thread>

#include "api_client.hpp"

namespace kvn_test {
namespace {

// After a local write one reader recomputes each answer while the others are
// still served the last one; an answer computed across a write is not taken
// for a fresh one; an answer that is only old is served while one refresh
// runs in the background.
TEST(AnswerCache, WhoComputesAnswersAfterAWriteAndAfterTheLifetime) {
  using Lookup = kvn_service::AnswerCache::Lookup;
  auto is = [](const Lookup& l, std::optional<std::string> body, bool refresh) {
    return l.body == body && l.refresh == refresh;
  };
  kvn_service::AnswerCache cache(60000);
  const std::string k = "/api/v1/hero_picks\ncards=X";
  EXPECT_TRUE(is(cache.get(k), std::nullopt, false));
  cache.put(k, "before", cache.generation());
  EXPECT_TRUE(is(cache.get(k), "before", false));

  cache.clear();  // a report recorded here
  EXPECT_TRUE(is(cache.get(k), std::nullopt, false)) << "the first reader recomputes";
  EXPECT_TRUE(is(cache.get(k), "before", false)) << "readers meanwhile get the last answer";
  cache.put(k, "after", cache.generation());
  EXPECT_TRUE(is(cache.get(k), "after", false));

  const auto started = cache.generation();
  cache.clear();  // a write lands while an answer is being computed
  cache.put(k, "computed across the write", started);
  EXPECT_TRUE(is(cache.get(k), std::nullopt, false));

  // The lifetime on a clock of the test's own.
  auto now = std::chrono::steady_clock::time_point{};
  kvn_service::AnswerCache brief(100, [&] { return now; });
  brief.put(k, "old", brief.generation());
  now += std::chrono::milliseconds(99);
  EXPECT_TRUE(is(brief.get(k), "old", false)) << "still within its lifetime";
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(is(brief.get(k), "old", true)) << "served, and refreshed in the background";
  EXPECT_TRUE(is(brief.get(k), "old", false)) << "one refresh at a time";
  brief.put(k, "new", brief.generation());
  EXPECT_TRUE(is(brief.get(k), "new", false)) << "the refreshed answer starts a new lifetime";
  now += std::chrono::milliseconds(100);
  EXPECT_TRUE(is(brief.get(k), "new", true));

  // A refresh that never came back is given up after four lifetimes and 5 s.
  brief.put(k, "again", brief.generation());
  now += std::chrono::milliseconds(100);
  EXPECT_TRUE(is(brief.get(k), "again", true));
  now += std::chrono::milliseconds(5399);
  EXPECT_TRUE(is(brief.get(k), "again", false)) << "the refresh still counts as running";
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(is(brief.get(k), "again", true)) << "another caller takes the refresh over";
}

// Answers are kept briefly; a match recorded by this node shows at once, one
// recorded elsewhere (another node, an import) after the lifetime.
TEST(AnswerCache, LocalWritesShowAtOnceOthersAfterTheLifetime) {
  kvn_service::ServiceOptions opts;
  opts.cache_ms = 300;
  TestService svc(kvn_test::fresh_database("sqlite"), opts);
  auto c = svc.client();
  std::string t = svc.token();
  const std::string q = "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad";
  EXPECT_TRUE(get_json(c, q)["heroes"][0]["stats"].is_null());
  post(c, "/api/v1/matches", t, match_body(2, kKelThuzad, nullptr, {"BGS_004"}));
  EXPECT_EQ(get_json(c, q)["heroes"][0]["stats"]["games"], 1);

  kvn_service::MatchRecord elsewhere;
  elsewhere.placement = 4;
  elsewhere.hero_card = kKelThuzad;
  elsewhere.game_key = "other-node";
  ASSERT_TRUE(svc.storage().record_match(elsewhere));
  auto games = [&] { return get_json(c, q)["heroes"][0]["stats"]["games"].get<int>(); };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (games() != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(games(), 2);
}

}  // namespace
}  // namespace kvn_test
