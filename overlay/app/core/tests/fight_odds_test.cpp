/*
 * Checks FightOdds, which plays the newest fight on a worker thread and emits its odds as a
 * combat_odds event. A newer fight, drop() or the destructor cancels the one in play, and a
 * cancelled or failed fight emits nothing. Steered stands in for the simulator and blocks until
 * told otherwise, while Sent records what is emitted. Tests wait for a start before they
 * interfere, and for wait_idle() before they read results. The last tests cover the app's wiring
 * and a real simulation.
 */
#include "kvn_overlay/fight_odds.hpp"
#include "kvn_overlay/fight_simulator.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace kvn::test {
namespace {

using kvn_shell::Json;
using namespace std::chrono_literals;

// A fight with empty boards. Keys in extra replace the defaults, so a test can put in its own
// boards or add a fighter.
Json combat(int round, Json extra = Json::object()) {
  Json c = {{"type", "combat"}, {"round", round}, {"opponent_hero", "H"}, {"player_board", Json::array()},
            {"opponent_board", Json::array()}};
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

// Odd rounds are unmodeled and even ones modeled, so an event also shows which round its odds were
// made for: 5 gives false with "BG_X", 6 gives true with an empty list. Type and round are left
// out, since FightOdds adds them.
Json odds_for(int round) {
  return {{"win", 0.5},
          {"tie", 0.25},
          {"loss", 0.25},
          {"damage_dealt", {{"mean", 3.0}, {"p10", 1}, {"p90", 6}}},
          {"damage_taken", {{"mean", 2.0}, {"p10", 0}, {"p90", 5}}},
          {"lethal_dealt", nullptr},
          {"lethal_taken", nullptr},
          {"modeled", round % 2 == 0},
          {"unmodeled", round % 2 == 0 ? Json::array() : Json::array({"BG_X"})}};
}

// A simulator the test steers: each fight waits until released or cancelled.
struct Steered {
  // Guards all the fields below, which the worker writes while the test thread waits.
  std::mutex mutex;
  // Signalled when a fight starts and on release. Setting the cancel flag does not signal it,
  // which is why the simulator waits in slices of 2 ms.
  std::condition_variable changed;
  std::vector<int> started;      // rounds, in the order they began
  std::vector<int> cancelled;    // rounds that saw their cancel flag
  std::vector<std::thread::id> threads;
  bool release = false;

  // The returned function keeps a pointer to this object, which therefore has to be alive for as
  // long as a fight is played.
  FightSimulator simulator() {
    return [this](const Json& c, const std::atomic<bool>& cancel) -> std::optional<Json> {
      const int round = c.at("round").get<int>();
      std::unique_lock lock(mutex);
      started.push_back(round);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
      // Polls the flag as a simulator does between its runs.
      while (!release && !cancel.load()) changed.wait_for(lock, 2ms);
      // Cancel is looked at first, so a fight both released and cancelled still gives no odds.
      if (cancel.load()) {
        cancelled.push_back(round);
        return std::nullopt;
      }
      return odds_for(round);
    };
  }
  // n counts all starts so far, not new ones. The 10 s limit turns a fight that never starts into
  // a failure instead of a hang.
  void wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started.size() >= n; }));
  }
  // Release stays on: later fights finish at once, and calling this before the first fight makes
  // the simulator run straight through.
  void go() {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
};

struct Sent {
  std::mutex mutex;
  std::vector<Json> events;
  // Runs on the worker thread, hence the lock here and the copy made under it in all().
  FightOdds::Emit emit() {
    return [this](const Json& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Odds played on the steered simulator, sent to a recorder.
class SteeredOdds : public ::testing::Test {
 protected:
  // Order matters: members are destroyed in reverse, so odds goes first, while the simulator and
  // recorder its worker may still use are alive.
  Steered sim;
  Sent sent;
  FightOdds odds{sim.simulator(), sent.emit()};
};

TEST(FightOdds, SendsTheOddsOfAFightAsAGameEventFromAWorkerThread) {
  Steered sim;
  Sent sent;
  sim.go();
  FightOdds odds(sim.simulator(), sent.emit());
  odds.fight_started(combat(5));
  odds.wait_idle();
  const auto events = sent.all();
  ASSERT_EQ(events.size(), 1u);
  // Compared as text, so key order counts too: type and round first, then the simulator's own keys
  // in their order.
  EXPECT_EQ(events[0].dump(),
            R"({"type":"combat_odds","round":5,"win":0.5,"tie":0.25,"loss":0.25,)"
            R"("damage_dealt":{"mean":3.0,"p10":1,"p90":6},"damage_taken":{"mean":2.0,"p10":0,"p90":5},)"
            R"("lethal_dealt":null,"lethal_taken":null,"modeled":false,"unmodeled":["BG_X"]})");
  ASSERT_EQ(sim.threads.size(), 1u);
  EXPECT_NE(sim.threads[0], std::this_thread::get_id());
}

TEST_F(SteeredOdds, ANewerFightCancelsTheOneBeingPlayedAndOnlyTheNewestIsSent) {
  odds.fight_started(combat(3));
  // Round 3 has to be in play before the next fights arrive, or it would be replaced without ever
  // starting and there would be nothing to cancel.
  sim.wait_started(1);
  // Two fights while round 3 plays: 4 replaces 3 and is itself replaced by 6
  // before it starts.
  odds.fight_started(combat(4));
  odds.fight_started(combat(6));
  // Two starts in all. Nothing has been released yet, so round 3 can only have made way through
  // its cancel flag.
  sim.wait_started(2);
  sim.go();
  odds.wait_idle();
  EXPECT_EQ(sim.started, (std::vector<int>{3, 6}));
  EXPECT_EQ(sim.cancelled, (std::vector<int>{3}));
  const auto events = sent.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["round"], 6);
  EXPECT_EQ(events[0]["modeled"], true);
}

TEST_F(SteeredOdds, AGameThatEndsOrStartsAgainDropsTheFightBeingPlayed) {
  odds.fight_started(combat(9));
  sim.wait_started(1);
  odds.drop();
  // go() is never called in this test, so becoming idle at all shows that drop() cancelled the
  // fight.
  odds.wait_idle();
  EXPECT_EQ(sim.cancelled, (std::vector<int>{9}));
  EXPECT_TRUE(sent.all().empty());
}

TEST(FightOdds, ABoardTheSimulatorCannotPlayShowsNoOddsAndTheNextStillDoes) {
  Sent sent;
  FightOdds odds(
      [](const Json& c, const std::atomic<bool>&) -> std::optional<Json> {
        // An exception leaving a thread's function ends the process, so the worker has to catch
        // this one and go on.
        if (c.at("round") == 1) throw std::runtime_error("unknown card");
        return odds_for(2);
      },
      sent.emit());
  odds.fight_started(combat(1));
  // Without this wait round 2 could replace round 1 before it was played, and the exception would
  // never be tested.
  odds.wait_idle();
  odds.fight_started(combat(2));
  odds.wait_idle();
  const auto events = sent.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["round"], 2);
}

TEST(FightOdds, DestroyedWhilePlayingStopsTheFight) {
  Steered sim;
  Sent sent;
  {
    FightOdds odds(sim.simulator(), sent.emit());
    odds.fight_started(combat(2));
    sim.wait_started(1);
  }
  // Read right after the scope ends: the destructor must have both set the flag and waited for the
  // worker to return.
  EXPECT_EQ(sim.cancelled, (std::vector<int>{2}));
  EXPECT_TRUE(sent.all().empty());
}

TEST(FightOdds, PlaysThePlayersOwnFightsOnly) {
  EXPECT_TRUE(is_players_fight(combat(1)));
  // A combat that names no fighter counts as the player's own; JSON that is no object gives false
  // instead of throwing.
  EXPECT_TRUE(is_players_fight(combat(1, {{"fighter", "player"}})));
  EXPECT_FALSE(is_players_fight(combat(1, {{"fighter", "teammate"}})));
  EXPECT_FALSE(is_players_fight(Json{{"type", "combat_result"}, {"round", 1}}));
  EXPECT_FALSE(is_players_fight(Json::array()));
}

class FightOddsAppTest : public CoreTest {};

TEST_F(FightOddsAppTest, OddsAreKeptForADocumentThatReloads) {
  Steered sim;
  sim.go();
  start_fight_odds(*app, sim.simulator());
  auto odds = app->try_state<FightOdds>();
  ASSERT_TRUE(odds);
  odds->fight_started(combat(4));
  odds->wait_idle();
  const auto kept = app->kept("kvn://event");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["type"], "combat_odds");
  // A new game drops whatever is still pending.
  fight_odds_on_event(*app, kvn_parser::GameStart{});
  odds->wait_idle();
  // Dropping concerns fights without a result so far; odds already sent stay kept.
  EXPECT_EQ(app->kept("kvn://event").size(), 1u);
}

TEST_F(FightOddsAppTest, WithoutASimulatorThereAreNoOdds) {
  start_fight_odds(*app, FightSimulator{});
  // An empty simulator registers no state, so users of FightOdds must expect try_state to come
  // back empty.
  EXPECT_FALSE(app->try_state<FightOdds>());
  fight_odds_on_event(*app, kvn_parser::GameStart{});  // nothing managed: nothing happens
}

TEST(FightOdds, PlaysARealFightWithTheSimulator) {
  // A 3/3 against a 1/1: the player's minion always survives and wins.
  const Json minion = {{"card_id", "CS2_065"}, {"golden", false}, {"keywords", Json::array()}};
  Json mine = minion, theirs = minion;
  mine["attack"] = 3;
  mine["health"] = 3;
  theirs["attack"] = 1;
  theirs["health"] = 1;
  Sent sent;
  FightOdds odds(kvn_sim_fights(200), sent.emit());
  odds.fight_started(combat(2, {{"player_board", {mine}}, {"opponent_board", {theirs}}}));
  odds.wait_idle();
  const auto events = sent.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["round"], 2);
  // One exchange settles it: 1 health cannot take 3 damage, while 3 health less 1 leaves 2. It
  // does not matter who strikes first, so the odds are exact and can be compared for equality.
  EXPECT_EQ(events[0]["win"], 1.0);
  EXPECT_EQ(events[0]["loss"], 0.0);
  EXPECT_TRUE(events[0]["damage_dealt"].is_object());
  EXPECT_TRUE(events[0]["unmodeled"].is_array());
}

}  // namespace
}  // namespace kvn::test
