// Card names learnt from the player's log and the key of each game the watcher
// sees end: kept, saved and handed to the documents.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <kvn_parser/game_record.hpp>

#include "kvn_overlay/card_names.hpp"
#include "kvn_overlay/live_game_key.hpp"
#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using kvn_parser::CardName;

class CardNamesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
    app->manage(std::make_shared<card_names::Learnt>());
  }
  fs::path names_file() const { return dir.path() / "data" / card_names::kFileName; }
  Json saved() const { return Json::parse(read_file(names_file())); }
};

TEST_F(CardNamesTest, NewAndChangedNamesAreSavedAndSentOnce) {
  card_names::learn(*app, {{"BG20_HERO_280", "Kurtrus Ashfallen"}, {"CFM_315", "Alleycat"}});
  EXPECT_EQ(saved(), (Json{{"BG20_HERO_280", "Kurtrus Ashfallen"}, {"CFM_315", "Alleycat"}}));
  ASSERT_EQ(app->emitted("kvn://card-names").size(), 1u);
  EXPECT_EQ(app->emitted("kvn://card-names")[0].payload,
            (Json{{"BG20_HERO_280", "Kurtrus Ashfallen"}, {"CFM_315", "Alleycat"}}));

  // The same names again (a log read again from its start): nothing to say.
  card_names::learn(*app, {{"CFM_315", "Alleycat"}});
  EXPECT_EQ(app->emitted("kvn://card-names").size(), 1u);

  // The client now plays in French: only what changed goes out.
  card_names::learn(*app, {{"CFM_315", "Chat de ruelle"}, {"BG20_HERO_280", "Kurtrus Ashfallen"}});
  ASSERT_EQ(app->emitted("kvn://card-names").size(), 2u);
  EXPECT_EQ(app->emitted("kvn://card-names")[1].payload, (Json{{"CFM_315", "Chat de ruelle"}}));
  EXPECT_EQ(saved()["CFM_315"], "Chat de ruelle");
  EXPECT_EQ(call("get_card_names").result(),
            (Json{{"BG20_HERO_280", "Kurtrus Ashfallen"}, {"CFM_315", "Chat de ruelle"}}));
}

TEST_F(CardNamesTest, TheNextRunStartsWithTheSavedNamesAndAnUnreadableFileTeachesNothing) {
  write_file(names_file(), R"({"BG20_HERO_280":"Kurtrus Cendrelame","X":5,"":"empty id","Y":""})");
  EXPECT_EQ(call("get_card_names").result(), (Json{{"BG20_HERO_280", "Kurtrus Cendrelame"}}));

  for (const char* text : {"not json", "[1,2]", ""}) {
    // A new run over the same data folder.
    auto next = std::make_shared<MemoryApp>();
    next->set_dirs_root(dir.path());
    next->manage(std::make_shared<card_names::Learnt>());
    write_file(names_file(), text);
    EXPECT_EQ(card_names::all(*next), Json::object()) << text;
    card_names::learn(*next, {{"CFM_315", "Alleycat"}});
    EXPECT_EQ(saved(), (Json{{"CFM_315", "Alleycat"}})) << text;
  }
}

TEST_F(CardNamesTest, WithoutTheStateNothingIsKept) {
  auto bare = std::make_shared<MemoryApp>();
  bare->set_dirs_root(dir.path() / "other");
  card_names::learn(*bare, {{"CFM_315", "Alleycat"}});
  EXPECT_TRUE(bare->emitted("kvn://card-names").empty());
  EXPECT_EQ(card_names::all(*bare), Json::object());
}

TEST(LiveGameKeys, OneKeyForEachGameOverInOrder) {
  LiveGameKeys keys;
  keys.push("h1");
  keys.push(std::nullopt);
  keys.push("33");
  EXPECT_EQ(keys.take_for(kvn_parser::GameStart{}), std::nullopt);  // only a game over takes one
  EXPECT_EQ(keys.take_for(kvn_parser::GameOver{}), "h1");
  EXPECT_EQ(keys.take_for(kvn_parser::GameOver{}), std::nullopt);
  EXPECT_EQ(keys.take_for(kvn_parser::GameOver{}), "33");
  EXPECT_EQ(keys.take_for(kvn_parser::GameOver{}), std::nullopt);  // none left
}

// The watcher over a real log: the documents hear the game's key (the
// history's) just before its game over, and the names of its cards.
class LiveLogTest : public CardNamesTest {
 protected:
  void SetUp() override {
    CardNamesTest::SetUp();
    ::setenv("KVN_LOGS_DIR", (dir.path() / "logs").c_str(), 1);
  }
  void TearDown() override {
    stop.request_stop();
    if (watcher.joinable()) watcher.join();
    ::unsetenv("KVN_LOGS_DIR");
  }
  void start_watching() {
    watcher = std::thread([a = app, token = stop.get_token()] { watch_game_log(a, token); });
  }
  fs::path power_log() const { return dir.path() / "logs" / "Hearthstone_2020_09_08_20_00_00" / "Power.log"; }
  static fs::path corpus_log(const char* name) {
    return fs::path(KVN_REPO_CORPUS_DIR) / "logs" / (std::string(name) + ".log");
  }
  template <class F>
  bool wait_for_phase(F ok) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ok(get_game_snapshot(*app).phase)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The kept "kvn://event" stream's types, and the keys it carries.
  std::vector<std::string> kept_types() const {
    std::vector<std::string> out;
    for (const auto& e : app->kept("kvn://event")) out.push_back(e.value("type", ""));
    return out;
  }

  std::stop_source stop;
  std::thread watcher;
};

TEST_F(LiveLogTest, ASeedlessGameEndsWithTheHistorysKeyAndItsCardsAreNamed) {
  const fs::path log = corpus_log("bg-2020-09-08_6ba5467449");
  const auto records = kvn_parser::read_game_records(log);
  ASSERT_EQ(records.games.size(), 1u);
  const std::string key = records.games[0].key;
  ASSERT_TRUE(key.starts_with("h")) << key;  // no seed in a 2020 log: the digest

  // The first half of the game is there at the start and goes out as the
  // game at hand once read; the rest, with the game's end, comes later.
  const std::string text = read_file(log);
  const std::size_t cut = text.find('\n', text.size() / 2) + 1;
  fs::create_directories(power_log().parent_path());
  write_file(power_log(), text.substr(0, cut));
  start_watching();
  ASSERT_TRUE(wait_for_phase([](const std::string& p) { return !p.empty(); }));
  ASSERT_TRUE(app->kept("kvn://event").size() > 0);
  std::ofstream(power_log(), std::ios::binary | std::ios::app) << text.substr(cut);
  ASSERT_TRUE(wait_for_phase([](const std::string& p) { return p == "end"; }));

  // The key comes just before the game over, once.
  const auto types = kept_types();
  const auto over = std::find(types.begin(), types.end(), "game_over");
  ASSERT_NE(over, types.end());
  ASSERT_NE(over, types.begin());
  const std::size_t at = static_cast<std::size_t>(over - types.begin()) - 1;
  EXPECT_EQ(app->kept("kvn://event")[at], (Json{{"type", "game_key"}, {"key", key}}));
  EXPECT_EQ(std::count(types.begin(), types.end(), "game_key"), 1);

  // The names went out and were kept: the player's pick among them. The
  // names of the last lines go out after their events: wait for them.
  const std::string hero = records.games[0].hero;
  ASSERT_FALSE(hero.empty());
  const auto sent_names = [&] {
    nlohmann::json sent = nlohmann::json::object();
    for (const auto& e : app->emitted("kvn://card-names")) sent.update(nlohmann::json::parse(e.payload.dump()));
    return sent;
  };
  const auto kept_names = [&] { return nlohmann::json::parse(card_names::all(*app).dump()); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((sent_names() != kept_names() || !kept_names().contains(hero)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Json names = call("get_card_names").result();
  ASSERT_TRUE(names.contains(hero)) << names.dump();
  EXPECT_EQ(saved(), names);
  EXPECT_EQ(sent_names(), nlohmann::json::parse(names.dump()));
}

TEST_F(LiveLogTest, AGameAlreadyOverAtStartIsHistoryAndSendsNoKey) {
  fs::create_directories(power_log().parent_path());
  write_file(power_log(), read_file(corpus_log("bg-2020-09-08_6ba5467449")));
  start_watching();
  // Its names are still the player's client's.
  ASSERT_TRUE(app->wait_for_emitted("kvn://card-names", 1, std::chrono::seconds(60)));
  // A new game then starts: its events are live, the old game's key never came.
  const std::string next =
      "D 10:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n"
      "D 10:00:00.0000001 GameState.DebugPrintGame() - GameType=GT_BATTLEGROUNDS\n";
  std::ofstream(power_log(), std::ios::binary | std::ios::app) << next;
  ASSERT_TRUE(app->wait_for_emitted("kvn://event", 1, std::chrono::seconds(30)));
  for (const auto& e : app->emitted("kvn://event")) EXPECT_NE(e.payload.value("type", ""), "game_key");
}

}  // namespace
}  // namespace kvn::test
