/*
 * Feeds event sequences to a CatchUp and checks which of its two callbacks receives them. Until
 * on_read_to_end() the events are held; then the whole batch goes to the live callback if its last
 * game is still running, or to the past callback if that game is over. From then on events go
 * straight to live. The last test joins this to a parsed corpus log and the app, where only live
 * events may reach the overlay.
 */
#include "kvn_overlay/catch_up.hpp"

#include <fstream>

#include <kvn_parser/parser.hpp>

#include "kvn_overlay/game_state.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

using namespace kvn_parser;

// Reduces events to the "type" of their JSON form, so order and kind are compared but payloads are
// not.
std::vector<std::string> types(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(Json::parse(to_json(e))["type"]);
  return out;
}

TEST(CatchUp, AGameOverWhenTheLogWasReadIsHistoryAGameStillOnIsShown) {
  struct Case {
    const char* name;
    std::vector<Event> before;  // what the log held at start
    bool shown;                 // live, else past
  };
  const GameOver over{};
  // A GameOver counts only if no GameStart follows it. In the fourth row the one at index 1 is
  // followed by a start at index 2, so all four events are shown, the old game included. A
  // TechLevel after the end starts nothing, so that row stays past.
  const std::vector<Case> cases = {
      {"nothing yet", {}, true},
      {"one game, over", {GameStart{}, HeroPicked{"H"}, over}, false},
      {"one game, running", {GameStart{}, HeroPicked{"H"}}, true},
      {"an old game over, a new one running", {GameStart{}, over, GameStart{}, HeroPicked{"H"}}, true},
      {"two games, both over", {GameStart{}, over, GameStart{}, over}, false},
      {"a game over with nothing after its end", {GameStart{}, ShopChanged{{"A"}}, over, TechLevel{}}, false},
      {"a game over whose start came before the log", {ShopChanged{{"A"}}, over}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Event> live, past;
    CatchUp catch_up([&](const Event& e) { live.push_back(e); }, [&](const Event& e) { past.push_back(e); });
    for (const auto& e : c.before) catch_up.on_event(e);
    EXPECT_TRUE(live.empty() && past.empty()) << "held until the log is read to its end";
    catch_up.on_read_to_end();
    EXPECT_EQ(types(c.shown ? live : past), types(c.before));
    EXPECT_TRUE((c.shown ? past : live).empty());

    // Afterwards every event is the game at hand, a game over included.
    catch_up.on_event(GameStart{});
    catch_up.on_event(over);
    catch_up.on_read_to_end();  // a later log's word changes nothing
    catch_up.on_event(HeroPicked{"H2"});
    // A shown batch already sits at the front of live and has to be skipped: "one game, running"
    // put 2 events there, so the new ones begin at index 2. A past batch left live empty, so they
    // begin at 0.
    const std::size_t first = c.shown ? c.before.size() : 0;
    EXPECT_EQ(types({live.begin() + static_cast<std::ptrdiff_t>(first), live.end()}),
              (std::vector<std::string>{"game_start", "game_over", "hero_picked"}));
  }
}

TEST(CatchUp, WithoutALogAtStartEveryEventIsTheGameAtHand) {
  std::vector<Event> live, past;
  CatchUp catch_up([&](const Event& e) { live.push_back(e); }, [&](const Event& e) { past.push_back(e); },
                   /*log_at_start=*/false);
  catch_up.on_event(GameStart{});
  catch_up.on_event(GameOver{});
  // Checked before on_read_to_end(), as nothing may be held back in this mode, not even a finished
  // game.
  EXPECT_EQ(types(live), (std::vector<std::string>{"game_start", "game_over"}));
  catch_up.on_read_to_end();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_TRUE(past.empty());
}

// The day after a game: its log, read whole at start, leaves the overlay idle.
class CatchUpAppTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
};

TEST_F(CatchUpAppTest, AFinishedCorpusGameLeavesTheOverlayIdleUntilANewGameStarts) {
  Parser parser;
  std::ifstream in(std::string(KVN_CORPUS_DIR) + "/logs/bg-2021-12-01_37ba6378b1.log", std::ios::binary);
  ASSERT_TRUE(in);
  // getline strips the line end, so it is put back before the parser sees the line.
  for (std::string line; std::getline(in, line);) parser.feed_line(line + "\n");
  // Without a finished game in the log the events would rightly be shown and the checks below
  // would fail for the wrong reason.
  ASSERT_TRUE(last_game_over(parser.events()));

  // Past events are dropped here, so whatever the app emits came through the live callback.
  CatchUp catch_up([&](const Event& e) { on_game_event(*app, e); }, [](const Event&) {});
  for (const auto& e : parser.events()) catch_up.on_event(e);
  catch_up.on_read_to_end();
  EXPECT_TRUE(app->emitted("kvn://event").empty());
  EXPECT_EQ(get_game_snapshot(*app).phase, "");

  catch_up.on_event(GameStart{});
  EXPECT_EQ(app->emitted("kvn://event").size(), 1u);
  EXPECT_EQ(get_game_snapshot(*app).phase, "pick");
}

}  // namespace
}  // namespace kvn::test
