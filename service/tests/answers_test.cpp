// The statistics answers: figures moved by reported matches, the lobby, the
// comp guide, trinkets, and names in the reader's language.
#include <set>

#include "api_client.hpp"

using nlohmann::json;

namespace kvn_test {
namespace {

// The test parameter is the engine's name, so each test below runs once per engine and must hold
// for both.
class Answers : public EngineTest {};

// Three games of one hero, at places 1, 6 and 4, feed all figures of the first half. The second
// half repeats the questions on a service with a higher threshold.
TEST_P(Answers, ReportedMatchesMoveTheFiguresOnceAndThinFiguresStayOut) {
  TestService svc(db());
  auto c = svc.client();
  std::string a = svc.token("a"), b = svc.token("b");
  // 201 answers a newly counted game and 200 a repeat. The repeat below lists the same cards in
  // reverse, so the order of cards must play no part in recognising a game.
  EXPECT_EQ(post(c, "/api/v1/matches", a, match_body(1, kKelThuzad, "demon-weaver", {"BGS_004", "BGS_014"})), 201);
  // The same game again (a log read from its start) is accepted and not counted.
  EXPECT_EQ(post(c, "/api/v1/matches", a, match_body(1, kKelThuzad, "demon-weaver", {"BGS_014", "BGS_004"})), 200);
  // Same hero and comp, but another placement and other cards, so this is a new game and not a
  // repeat.
  EXPECT_EQ(post(c, "/api/v1/matches", b, match_body(6, kKelThuzad, "demon-weaver", {"BGS_004"})), 201);
  // A skin counts for its base hero.
  EXPECT_EQ(post(c, "/api/v1/matches", b, match_body(4, "TB_BaconShop_HERO_KelThuzad_SKIN_A", "quilboar-gems", {"BG20_100"})), 201);
  // Four posts, one of them a repeat.
  EXPECT_EQ(svc.storage().match_count(), 3);

  auto heroes = get_json(c, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad%2CBG20_HERO_202");
  ASSERT_EQ(heroes["heroes"].size(), 2u);
  const auto& kt = heroes["heroes"][0];
  EXPECT_EQ(kt["card_id"], kKelThuzad);
  EXPECT_EQ(kt["name"], "Kel'Thuzad");
  // Places 1, 6 and 4 give 11 / 3, rounded to 3.67. Rates keep three decimals: one first in three
  // games is 0.333, two top-four places are 0.667. Unrounded figures would fail these checks.
  EXPECT_DOUBLE_EQ(kt["stats"]["avg_placement"].get<double>(), 3.67);
  EXPECT_DOUBLE_EQ(kt["stats"]["top1_rate"].get<double>(), 0.333);
  EXPECT_DOUBLE_EQ(kt["stats"]["top4_rate"].get<double>(), 0.667);
  EXPECT_EQ(kt["stats"]["games"], 3);
  // Only the two comps this hero was reported with: demon-weaver at (1 + 6) / 2 and quilboar-gems
  // with its single game at 4.
  ASSERT_EQ(kt["best_comps"].size(), 2u);
  EXPECT_EQ(kt["best_comps"][0]["slug"], "demon-weaver");  // 3.5 before 4.0
  EXPECT_DOUBLE_EQ(kt["best_comps"][0]["avg_placement"].get<double>(), 3.5);
  EXPECT_EQ(heroes["heroes"][1]["name"], "Vol'jin");
  // A hero without games stays in the answer at its requested position, with null figures and an
  // empty list.
  EXPECT_TRUE(heroes["heroes"][1]["stats"].is_null());
  EXPECT_EQ(heroes["heroes"][1]["best_comps"], json::array());

  auto comp = get_json(c, "/api/v1/comps/demon-weaver");
  // Places 1 and 6: the average is 3.5, and one game of two is both the only first and the only
  // top four.
  EXPECT_DOUBLE_EQ(comp["stats"]["avg_placement"].get<double>(), 3.5);
  EXPECT_DOUBLE_EQ(comp["stats"]["first_place_rate"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(comp["stats"]["top4_rate"].get<double>(), 0.5);

  auto card = get_json(c, "/api/v1/cards/59937/stats");  // Wrath Weaver: places 1 and 6
  // The card is asked for by its dbf id but was reported by its card id, BGS_004. The game at
  // place 4 did not hold it, and the repeated report adds nothing.
  EXPECT_DOUBLE_EQ(card["stats"]["avg_placement"].get<double>(), 3.5);
  EXPECT_EQ(card["stats"]["data_points"], 2);
  EXPECT_TRUE(get_json(c, "/api/v1/cards/72387/stats")["stats"].is_null());  // never seen
  EXPECT_TRUE(get_json(c, "/api/v1/cards/4000000000/stats")["stats"].is_null());  // unknown dbf

  // A shared instance asks for more games: every figure here is too thin.
  kvn_service::ServiceOptions strict;
  // The counts expected below, two games and not five, hold only if this service starts without
  // the games reported above.
  strict.min_games = 3;
  TestService svc2(db(), strict);
  auto c2 = svc2.client();
  std::string t = svc2.token();
  // Different placements keep the two otherwise equal reports from being taken for one game.
  for (int p : {2, 3}) post(c2, "/api/v1/matches", t, match_body(p, kKelThuzad, "demon-weaver", {"BGS_004"}));
  auto thin = get_json(c2, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad,BG20_HERO_202");
  EXPECT_TRUE(thin["heroes"][0]["stats"].is_null());
  // Left out, but with its sample: two games, the threshold three; none for a hero never played.
  EXPECT_EQ(thin["heroes"][0]["games"], 2);
  EXPECT_EQ(thin["heroes"][1]["games"], 0);
  EXPECT_EQ(thin["min_games"], 3);
  EXPECT_TRUE(get_json(c2, "/api/v1/comps/demon-weaver")["stats"].is_null());
  EXPECT_TRUE(get_json(c2, "/api/v1/cards/59937/stats")["stats"].is_null());
  // The third game reaches the threshold, which is therefore inclusive: (2 + 3 + 4) / 3 = 3.0.
  post(c2, "/api/v1/matches", t, match_body(4, kKelThuzad, "demon-weaver", {"BGS_004"}));
  EXPECT_DOUBLE_EQ(get_json(c2, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad")["heroes"][0]["stats"]
                       ["avg_placement"].get<double>(), 3.0);
}

// Goes from no cards, to a lobby without recorded games, to one with two games, so that the comps'
// order can be seen to change with the figures alone.
TEST_P(Answers, LobbyGivesTribesPoolAndViableCompsRankedByMeasuredAverage) {
  TestService svc(db());
  auto c = svc.client();
  std::string t = svc.token();

  // No cards yet: nothing known about the lobby.
  auto empty = get_json(c, "/api/v1/lobby?");
  // Lists and the pool come back empty rather than null, while the hero's key is left out
  // altogether.
  EXPECT_EQ(empty["tribes"], json::array());
  EXPECT_EQ(empty["pool"], json::object());
  EXPECT_EQ(empty["comps"]["viable"], json::array());
  EXPECT_FALSE(empty.contains("hero"));

  // The unknown id is passed over without an error, and BG25_520, which counts as every type, must
  // not add tribes: only demon and mechanical come out.
  auto lobby = get_json(c, "/api/v1/lobby?cards=BGS_014%2CBG21_022%2CBGS_004%2CBG25_520%2CNOT_A_CARD");
  EXPECT_EQ(lobby["tribes"], json::parse(R"(["demon","mechanical"])"));
  // Gathered into a set because the order within a tier is not fixed here; an extra or a missing
  // card still fails.
  std::set<std::string> tier1;
  for (const auto& p : lobby["pool"]["1"]) tier1.insert(p["card_id"].get<std::string>());
  // Demons, mechs and the cards of no type; no quilboar, no murloc, no token.
  EXPECT_EQ(tier1, (std::set<std::string>{"BGS_004", "BG21_029", "BG21_022"}));
  EXPECT_EQ(lobby["pool"]["3"][0]["card_id"], "BG25_520");  // every type
  EXPECT_EQ(lobby["pool"]["2"][0]["tribes"], json::parse(R"(["demon"])"));
  auto viable = lobby["comps"]["viable"];
  ASSERT_EQ(viable.size(), 2u);
  EXPECT_EQ(viable[0]["slug"], "demon-weaver");  // file order while unmeasured
  EXPECT_EQ(viable[1]["slug"], "demon-mech");
  // This comp is viable because both of its required tribes are in the lobby.
  EXPECT_EQ(viable[1]["required_tribes"], json::parse(R"(["demon","mechanical"])"));
  EXPECT_FALSE(viable[0].contains("avg_placement"));

  // The places are chosen to turn the file order round: demon-mech at 2.0 must now come before
  // demon-weaver at 7.0.
  post(c, "/api/v1/matches", t, match_body(7, kKelThuzad, "demon-weaver", {"BGS_014"}));
  post(c, "/api/v1/matches", t, match_body(2, "BG20_HERO_202", "demon-mech", {"BG21_022"}));
  auto ranked = get_json(c, "/api/v1/lobby?cards=BGS_014%2CBG21_022&hero_card=TB_BaconShop_HERO_KelThuzad&anomaly_dbf=103113");
  EXPECT_EQ(ranked["comps"]["viable"][0]["slug"], "demon-mech");
  EXPECT_DOUBLE_EQ(ranked["comps"]["viable"][0]["avg_placement"].get<double>(), 2.0);
  EXPECT_FALSE(ranked["comps"]["viable"][0].contains("hero"));  // not with this hero
  // The hero's own figure appears only beside the comp this hero was reported with; the other comp
  // was played by another hero.
  EXPECT_DOUBLE_EQ(ranked["comps"]["viable"][1]["hero"]["avg_placement"].get<double>(), 7.0);
  EXPECT_EQ(ranked["anomaly"]["name"], "Anima Reserves");
  EXPECT_EQ(ranked["anomaly"]["text"], "Gain anima.");
  EXPECT_EQ(ranked["hero"]["name"], "Kel'Thuzad");
  // An anomaly number that is not known gives no object; the rest of the answer is not refused for
  // it.
  EXPECT_FALSE(get_json(c, "/api/v1/lobby?cards=BGS_014&anomaly_dbf=1")["anomaly"].is_object());
}

TEST_P(Answers, CompGuideAndTrinkets) {
  TestService svc(db());
  auto c = svc.client();
  auto comp = get_json(c, "/api/v1/comps/demon-weaver");
  EXPECT_EQ(comp["name"], "Weaver Demons");
  EXPECT_EQ(comp["power_level"], "S");
  EXPECT_TRUE(comp["stats"].is_null());
  ASSERT_EQ(comp["core_cards"].size(), 3u);
  // Whole objects are compared, so an additional or missing key fails as well as a wrong value.
  EXPECT_EQ(comp["core_cards"][0], json::parse(R"({"card_id":"BGS_004","dbf_id":59937,"name":"Wrath Weaver","tech_level":1})"));
  EXPECT_EQ(comp["core_cards"][2]["name"], "Icky Imp (tier 1)");
  EXPECT_EQ(comp["addon_cards"][0]["dbf_id"], 0);  // the catalogue has no dbf id for it
  EXPECT_EQ(comp["tips"][0], json::parse(R"({"tip":"Buy demons.","when_to_commit":"Turn 3","author":"Mirelle"})"));
  // A tip without a commit time or an author leaves those keys out instead of sending them empty.
  EXPECT_EQ(comp["tips"][1], json::parse(R"({"tip":"Keep shields."})"));
  get_json(c, "/api/v1/comps/no-such-comp", 404);

  // Trinkets come from imported games; reports carry none.
  kvn_service::MatchRecord m;
  // Recorded straight through the storage, since parse_match never fills the trinket lists. The
  // one record is reused below, with only the changed fields set again.
  m.source = "import";
  m.game_key = "seed:1";
  m.placement = 2;
  m.trinkets_offered = {"BG30_MagicItem_400", "BG30_MagicItem_401"};
  m.trinkets_picked = {"BG30_MagicItem_400"};
  ASSERT_TRUE(svc.storage().record_match(m));
  m.game_key = "seed:2";
  m.placement = 6;
  m.cards = {"BGS_004"};
  m.trinkets_picked = {"BG30_MagicItem_401"};
  ASSERT_TRUE(svc.storage().record_match(m));
  // Different cards under an unchanged key: the key alone must be enough to recognise the game.
  m.cards = {"BGS_014"};
  EXPECT_FALSE(svc.storage().record_match(m));  // same game key
  auto t = get_json(c, "/api/v1/trinket_picks?cards=BG30_MagicItem_400%2CBG30_MagicItem_401%2CBG30_MagicItem_999");
  ASSERT_EQ(t["trinkets"].size(), 3u);
  EXPECT_EQ(t["trinkets"][0]["name"], "Cuddly Trinket");
  // Both games offered this trinket and one picked it, so 1 / 2.
  EXPECT_DOUBLE_EQ(t["trinkets"][0]["stats"]["pick_rate"].get<double>(), 0.5);
  EXPECT_EQ(t["trinkets"][0]["stats"]["data_points"], 2);
  // Only games in which the trinket was picked enter its average: 2.0 here and 6.0 for the other,
  // where counting every offer would give 4.0 for both.
  EXPECT_DOUBLE_EQ(t["trinkets"][0]["stats"]["avg_placement"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(t["trinkets"][1]["stats"]["avg_placement"].get<double>(), 6.0);
  EXPECT_TRUE(t["trinkets"][2]["stats"].is_null());
  EXPECT_EQ(t["trinkets"][0]["data_points"], 2);
  // A trinket never offered keeps its place in the answer with a zero sample.
  EXPECT_EQ(t["trinkets"][2]["data_points"], 0);
  EXPECT_EQ(t["min_games"], 1);
}

// Names in the language asked for by parameter or header, else in English,
// else the card id; answers of one language are never given for another.
TEST_P(Answers, NamesInTheLanguageAskedForElseEnglishElseTheId) {
  // One service answers every row, so answers kept from earlier rows are there to be mixed up if
  // the language were ignored.
  TestService svc(db());
  auto c = svc.client();
  struct Ask {
    const char* query;
    const char* accept_language;
    std::vector<std::string> heroes;  // Vol'jin, Kel'Thuzad (one name only)
    std::string trinket;              // BG30_MagicItem_401 (French only)
    std::string anomaly;
  };
  // The rows cover the parameter alone, the header alone, and both at once, where the parameter
  // wins. A language lacking one name falls back for that name only: zhCN has Vol'jin's but not
  // Kel'Thuzad's.
  const Ask asks[] = {
      {"", "", {"Vol'jin", "Kel'Thuzad"}, "BG30_MagicItem_401", "Anima Reserves"},
      {"&locale=zhCN", "", {"沃金", "Kel'Thuzad"}, "BG30_MagicItem_401", "Anima Reserves"},
      {"", "zh-CN,zh;q=0.9", {"沃金", "Kel'Thuzad"}, "BG30_MagicItem_401", "Anima Reserves"},
      {"", "es-ES", {"Vol'jin", "Kel'Thuzad"}, "BG30_MagicItem_401", "Reservas de ánima"},
      {"&locale=frFR", "zh-CN", {"Vol'jin", "Kel'Thuzad"}, "Bibelot", "Anima Reserves"},
      {"", "", {"Vol'jin", "Kel'Thuzad"}, "BG30_MagicItem_401", "Anima Reserves"},  // after the others: cached apart
  };
  for (const auto& a : asks) {
    httplib::Headers h;
    // An empty entry sends no header at all, rather than one with an empty value.
    if (*a.accept_language) h.emplace("Accept-Language", a.accept_language);
    auto heroes = c.Get(std::string("/api/v1/hero_picks?cards=BG20_HERO_202%2C") + kKelThuzad + a.query, h);
    ASSERT_TRUE(heroes);
    std::vector<std::string> names;
    // Held in a variable because looping over a member of a temporary would, before C++23, leave
    // the loop reading a destroyed object.
    const json answer = json::parse(heroes->body);
    for (const auto& x : answer["heroes"]) names.push_back(x["name"]);
    EXPECT_EQ(names, a.heroes) << a.query << " " << a.accept_language;
    auto trinkets = c.Get(std::string("/api/v1/trinket_picks?cards=BG30_MagicItem_401") + a.query, h);
    EXPECT_EQ(json::parse(trinkets->body)["trinkets"][0]["name"], a.trinket) << a.query << " " << a.accept_language;
    auto lobby = c.Get(std::string("/api/v1/lobby?cards=BGS_014&anomaly_dbf=103113") + a.query, h);
    EXPECT_EQ(json::parse(lobby->body)["anomaly"]["name"], a.anomaly) << a.query << " " << a.accept_language;
  }
}

// The engine's name becomes the suffix of each test's name; GoogleTest allows only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Engines, Answers, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kvn_test
