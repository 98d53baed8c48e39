// The service's HTTP answers against both storage engines.
#include <set>

#include "support.hpp"
#include "validate.hpp"

using nlohmann::json;
using kvn_test::TestService;

namespace {

const char* kKelThuzad = "TB_BaconShop_HERO_KelThuzad";

std::string match_body(int placement, const std::string& hero, const char* slug, std::vector<std::string> cards,
                       std::optional<int> anomaly = std::nullopt) {
  return json{{"placement", placement},
              {"game_mode", "solo"},
              {"hero_card", hero},
              {"comp_slug", slug ? json(slug) : json(nullptr)},
              {"anomaly_dbf", anomaly ? json(*anomaly) : json(nullptr)},
              {"cards", cards}}
      .dump();
}

httplib::Headers auth(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

int post(httplib::Client& c, const std::string& path, const std::string& token, const std::string& body) {
  auto res = c.Post(path, auth(token), body, "application/json");
  return res ? res->status : -1;
}

json get_json(httplib::Client& c, const std::string& path, int want = 200) {
  auto res = c.Get(path);
  EXPECT_TRUE(res);
  if (!res) return {};
  EXPECT_EQ(res->status, want) << path << " " << res->body;
  return json::parse(res->body);
}

class Api : public ::testing::TestWithParam<std::string> {
 protected:
  std::string db() { return kvn_test::fresh_database(GetParam()); }
};

TEST_P(Api, ReportedMatchesMoveTheFiguresOnceAndThinFiguresStayOut) {
  TestService svc(db());
  auto c = svc.client();
  std::string a = svc.token("a"), b = svc.token("b");
  EXPECT_EQ(post(c, "/api/v1/matches", a, match_body(1, kKelThuzad, "demon-weaver", {"BGS_004", "BGS_014"})), 201);
  // The same game again (a log read from its start) is accepted and not counted.
  EXPECT_EQ(post(c, "/api/v1/matches", a, match_body(1, kKelThuzad, "demon-weaver", {"BGS_014", "BGS_004"})), 200);
  EXPECT_EQ(post(c, "/api/v1/matches", b, match_body(6, kKelThuzad, "demon-weaver", {"BGS_004"})), 201);
  // A skin counts for its base hero.
  EXPECT_EQ(post(c, "/api/v1/matches", b, match_body(4, "TB_BaconShop_HERO_KelThuzad_SKIN_A", "quilboar-gems", {"BG20_100"})), 201);
  EXPECT_EQ(svc.storage().match_count(), 3);

  auto heroes = get_json(c, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad%2CBG20_HERO_202");
  ASSERT_EQ(heroes["heroes"].size(), 2u);
  const auto& kt = heroes["heroes"][0];
  EXPECT_EQ(kt["card_id"], kKelThuzad);
  EXPECT_EQ(kt["name"], "Kel'Thuzad");
  EXPECT_DOUBLE_EQ(kt["stats"]["avg_placement"].get<double>(), 3.67);
  EXPECT_DOUBLE_EQ(kt["stats"]["top1_rate"].get<double>(), 0.333);
  EXPECT_DOUBLE_EQ(kt["stats"]["top4_rate"].get<double>(), 0.667);
  EXPECT_EQ(kt["stats"]["games"], 3);
  ASSERT_EQ(kt["best_comps"].size(), 2u);
  EXPECT_EQ(kt["best_comps"][0]["slug"], "demon-weaver");  // 3.5 before 4.0
  EXPECT_DOUBLE_EQ(kt["best_comps"][0]["avg_placement"].get<double>(), 3.5);
  EXPECT_EQ(heroes["heroes"][1]["name"], "Vol'jin");
  EXPECT_TRUE(heroes["heroes"][1]["stats"].is_null());
  EXPECT_EQ(heroes["heroes"][1]["best_comps"], json::array());

  auto comp = get_json(c, "/api/v1/comps/demon-weaver");
  EXPECT_DOUBLE_EQ(comp["stats"]["avg_placement"].get<double>(), 3.5);
  EXPECT_DOUBLE_EQ(comp["stats"]["first_place_rate"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(comp["stats"]["top4_rate"].get<double>(), 0.5);

  auto card = get_json(c, "/api/v1/cards/59937/stats");  // Wrath Weaver: places 1 and 6
  EXPECT_DOUBLE_EQ(card["stats"]["avg_placement"].get<double>(), 3.5);
  EXPECT_EQ(card["stats"]["data_points"], 2);
  EXPECT_TRUE(get_json(c, "/api/v1/cards/72387/stats")["stats"].is_null());  // never seen
  EXPECT_TRUE(get_json(c, "/api/v1/cards/4000000000/stats")["stats"].is_null());  // unknown dbf

  // A shared instance asks for more games: every figure here is too thin.
  kvn_service::ServiceOptions strict;
  strict.min_games = 3;
  TestService svc2(db(), strict);
  auto c2 = svc2.client();
  std::string t = svc2.token();
  for (int p : {2, 3}) post(c2, "/api/v1/matches", t, match_body(p, kKelThuzad, "demon-weaver", {"BGS_004"}));
  auto thin = get_json(c2, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad,BG20_HERO_202");
  EXPECT_TRUE(thin["heroes"][0]["stats"].is_null());
  // Left out, but with its sample: two games, the threshold three; none for a hero never played.
  EXPECT_EQ(thin["heroes"][0]["games"], 2);
  EXPECT_EQ(thin["heroes"][1]["games"], 0);
  EXPECT_EQ(thin["min_games"], 3);
  EXPECT_TRUE(get_json(c2, "/api/v1/comps/demon-weaver")["stats"].is_null());
  EXPECT_TRUE(get_json(c2, "/api/v1/cards/59937/stats")["stats"].is_null());
  post(c2, "/api/v1/matches", t, match_body(4, kKelThuzad, "demon-weaver", {"BGS_004"}));
  EXPECT_DOUBLE_EQ(get_json(c2, "/api/v1/hero_picks?cards=TB_BaconShop_HERO_KelThuzad")["heroes"][0]["stats"]
                       ["avg_placement"].get<double>(), 3.0);
}

TEST_P(Api, LobbyGivesTribesPoolAndViableCompsRankedByMeasuredAverage) {
  TestService svc(db());
  auto c = svc.client();
  std::string t = svc.token();

  // No cards yet: nothing known about the lobby.
  auto empty = get_json(c, "/api/v1/lobby?");
  EXPECT_EQ(empty["tribes"], json::array());
  EXPECT_EQ(empty["pool"], json::object());
  EXPECT_EQ(empty["comps"]["viable"], json::array());
  EXPECT_FALSE(empty.contains("hero"));

  auto lobby = get_json(c, "/api/v1/lobby?cards=BGS_014%2CBG21_022%2CBGS_004%2CBG25_520%2CNOT_A_CARD");
  EXPECT_EQ(lobby["tribes"], json::parse(R"(["demon","mechanical"])"));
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
  EXPECT_EQ(viable[1]["required_tribes"], json::parse(R"(["demon","mechanical"])"));
  EXPECT_FALSE(viable[0].contains("avg_placement"));

  post(c, "/api/v1/matches", t, match_body(7, kKelThuzad, "demon-weaver", {"BGS_014"}));
  post(c, "/api/v1/matches", t, match_body(2, "BG20_HERO_202", "demon-mech", {"BG21_022"}));
  auto ranked = get_json(c, "/api/v1/lobby?cards=BGS_014%2CBG21_022&hero_card=TB_BaconShop_HERO_KelThuzad&anomaly_dbf=103113");
  EXPECT_EQ(ranked["comps"]["viable"][0]["slug"], "demon-mech");
  EXPECT_DOUBLE_EQ(ranked["comps"]["viable"][0]["avg_placement"].get<double>(), 2.0);
  EXPECT_FALSE(ranked["comps"]["viable"][0].contains("hero"));  // not with this hero
  EXPECT_DOUBLE_EQ(ranked["comps"]["viable"][1]["hero"]["avg_placement"].get<double>(), 7.0);
  EXPECT_EQ(ranked["anomaly"]["name"], "Anima Reserves");
  EXPECT_EQ(ranked["anomaly"]["text"], "Gain anima.");
  EXPECT_EQ(ranked["hero"]["name"], "Kel'Thuzad");
  EXPECT_FALSE(get_json(c, "/api/v1/lobby?cards=BGS_014&anomaly_dbf=1")["anomaly"].is_object());
}

TEST_P(Api, CompGuideAndTrinkets) {
  TestService svc(db());
  auto c = svc.client();
  auto comp = get_json(c, "/api/v1/comps/demon-weaver");
  EXPECT_EQ(comp["name"], "Weaver Demons");
  EXPECT_EQ(comp["power_level"], "S");
  EXPECT_TRUE(comp["stats"].is_null());
  ASSERT_EQ(comp["core_cards"].size(), 3u);
  EXPECT_EQ(comp["core_cards"][0], json::parse(R"({"card_id":"BGS_004","dbf_id":59937,"name":"Wrath Weaver","tech_level":1})"));
  EXPECT_EQ(comp["core_cards"][2]["name"], "Icky Imp (tier 1)");
  EXPECT_EQ(comp["addon_cards"][0]["dbf_id"], 0);  // the catalogue has no dbf id for it
  EXPECT_EQ(comp["tips"][0], json::parse(R"({"tip":"Buy demons.","when_to_commit":"Turn 3","author":"Mirelle"})"));
  EXPECT_EQ(comp["tips"][1], json::parse(R"({"tip":"Keep shields."})"));
  get_json(c, "/api/v1/comps/no-such-comp", 404);

  // Trinkets come from imported games; reports carry none.
  kvn_service::MatchRecord m;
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
  m.cards = {"BGS_014"};
  EXPECT_FALSE(svc.storage().record_match(m));  // same game key
  auto t = get_json(c, "/api/v1/trinket_picks?cards=BG30_MagicItem_400%2CBG30_MagicItem_401%2CBG30_MagicItem_999");
  ASSERT_EQ(t["trinkets"].size(), 3u);
  EXPECT_EQ(t["trinkets"][0]["name"], "Cuddly Trinket");
  EXPECT_DOUBLE_EQ(t["trinkets"][0]["stats"]["pick_rate"].get<double>(), 0.5);
  EXPECT_EQ(t["trinkets"][0]["stats"]["data_points"], 2);
  EXPECT_DOUBLE_EQ(t["trinkets"][0]["stats"]["avg_placement"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(t["trinkets"][1]["stats"]["avg_placement"].get<double>(), 6.0);
  EXPECT_TRUE(t["trinkets"][2]["stats"].is_null());
  EXPECT_EQ(t["trinkets"][0]["data_points"], 2);
  EXPECT_EQ(t["trinkets"][2]["data_points"], 0);
  EXPECT_EQ(t["min_games"], 1);
}

// Names in the language asked for by parameter or header, else in English,
// else the card id; answers of one language are never given for another.
TEST_P(Api, NamesInTheLanguageAskedForElseEnglishElseTheId) {
  TestService svc(db());
  auto c = svc.client();
  struct Ask {
    const char* query;
    const char* accept_language;
    std::vector<std::string> heroes;  // Vol'jin, Kel'Thuzad (one name only)
    std::string trinket;              // BG30_MagicItem_401 (French only)
    std::string anomaly;
  };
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
    if (*a.accept_language) h.emplace("Accept-Language", a.accept_language);
    auto heroes = c.Get(std::string("/api/v1/hero_picks?cards=BG20_HERO_202%2C") + kKelThuzad + a.query, h);
    ASSERT_TRUE(heroes);
    std::vector<std::string> names;
    const json answer = json::parse(heroes->body);
    for (const auto& x : answer["heroes"]) names.push_back(x["name"]);
    EXPECT_EQ(names, a.heroes) << a.query << " " << a.accept_language;
    auto trinkets = c.Get(std::string("/api/v1/trinket_picks?cards=BG30_MagicItem_401") + a.query, h);
    EXPECT_EQ(json::parse(trinkets->body)["trinkets"][0]["name"], a.trinket) << a.query << " " << a.accept_language;
    auto lobby = c.Get(std::string("/api/v1/lobby?cards=BGS_014&anomaly_dbf=103113") + a.query, h);
    EXPECT_EQ(json::parse(lobby->body)["anomaly"]["name"], a.anomaly) << a.query << " " << a.accept_language;
  }
}

TEST_P(Api, WritesNeedAKnownBearerToken) {
  TestService svc(db());
  auto c = svc.client();
  std::string good = svc.token();
  const std::string body = match_body(3, kKelThuzad, nullptr, {});
  for (const std::string& header : std::vector<std::string>{"", "Basic " + good, "Bearer", "Bearer ", "bearer " + good,
                                    "Bearer " + good + "x", "Bearer " + kvn_service::random_token(),
                                    "Bearer ' OR '1'='1", "Bearer " + std::string(43, 'A')}) {
    httplib::Headers h;
    if (!header.empty()) h.emplace("Authorization", header);
    for (const char* path : {"/api/v1/matches", "/api/v1/lobby/state"}) {
      auto res = c.Post(path, h, body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << path << " with \"" << header << "\"";
    }
  }
  EXPECT_EQ(svc.storage().match_count(), 0);
  // The token check: the same answer for the same headers, and nothing written.
  for (const std::string& header : std::vector<std::string>{"", "Basic " + good, "Bearer ", "Bearer " + good + "x",
                                    "Bearer " + kvn_service::random_token(), "Bearer ' OR '1'='1"}) {
    httplib::Headers h;
    if (!header.empty()) h.emplace("Authorization", header);
    auto res = c.Get("/api/v1/token", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << "with \"" << header << "\"";
  }
  auto checked = c.Get("/api/v1/token", auth(good));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status, 200);
  EXPECT_EQ(json::parse(checked->body), json({{"ok", true}}));
  EXPECT_EQ(svc.storage().match_count(), 0);
  EXPECT_EQ(post(c, "/api/v1/matches", good, body), 201);
  EXPECT_EQ(post(c, "/api/v1/lobby/state", good, R"({"cards":[],"hero_card":"","anomaly_dbf":null})"), 204);
  // The statistics requests carry no credentials and ignore any.
  auto res = c.Get("/api/v1/hero_picks?cards=X", auth("nonsense"));
  EXPECT_EQ(res->status, 200);
}

struct BadBody {
  std::string path;
  std::string body;
  int status;
};

TEST_P(Api, MalformedAndHostileBodiesAreRefusedWithAReason) {
  TestService svc(db());
  auto c = svc.client();
  std::string t = svc.token();
  const std::string M = "/api/v1/matches", L = "/api/v1/lobby/state";
  std::vector<BadBody> cases = {
      {M, "", 400},
      {M, "not json", 400},
      {M, "[1,2]", 400},
      {M, "null", 400},
      {M, R"({"placement":3})", 400},
      {M, R"({"placement":"3","game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":0,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":9,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2.5,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"trios","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":5,"game_mode":"duos","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":"x'); DROP TABLE matches;--","comp_slug":null,"anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":"../../etc/passwd","anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":"a' OR 1=1 --","anomaly_dbf":null,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":-1,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":4294967296,"cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":"5","cards":[]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":"BGS_004"})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[1]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":["a;b"]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":["\u0000"]})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[],"game_key":7})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[],"game_key":""})", 400},
      {M, R"({"placement":2,"game_mode":"solo","hero_card":null,"comp_slug":null,"anomaly_dbf":null,"cards":[],"game_key":"7/H"})", 400},
      {L, R"({"cards":[],"hero_card":null,"anomaly_dbf":null})", 400},
      {L, R"({"cards":["BGS_004"],"hero_card":"","anomaly_dbf":1.5})", 400},
      {L, R"({"cards":["' OR ''='"],"hero_card":"","anomaly_dbf":null})", 400},
      {L, R"({"hero_card":"","anomaly_dbf":null})", 400},
      {L, "{\"cards\":[\"" + std::string(65, 'A') + "\"],\"hero_card\":\"\",\"anomaly_dbf\":null}", 400},
  };
  std::string many = R"({"cards":[)";
  for (int i = 0; i < 600; ++i) many += std::string(i ? "," : "") + "\"BGS_004\"";
  cases.push_back({L, many + R"(],"hero_card":"","anomaly_dbf":null})", 400});
  std::string huge = R"({"cards":[],"hero_card":"","anomaly_dbf":null,"pad":")" + std::string(70 * 1024, 'x') + "\"}";
  cases.push_back({L, huge, 413});
  for (const auto& bc : cases) {
    auto res = c.Post(bc.path, auth(t), bc.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, bc.status) << bc.path << " " << bc.body.substr(0, 120);
    if (res->status == 400) {
      EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
    }
  }
  // A JSON body sent as a form is refused too.
  auto res = c.Post(M, auth(t), match_body(1, kKelThuzad, nullptr, {}), "text/plain");
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(svc.storage().match_count(), 0);
}

TEST_P(Api, PathTricksAndBadParametersNeverReachTheStorage) {
  TestService svc(db());
  auto c = svc.client();
  struct Case {
    std::string path;
    int status;
  };
  for (const auto& [path, status] : std::vector<Case>{
           {"/api/v1/comps/..%2F..%2Fetc%2Fpasswd", 404},
           {"/api/v1/comps/../../etc/passwd", 404},
           {"/api/v1/comps/demon-weaver%00", 404},
           {"/api/v1/comps/demon-weaver'%20OR%20'1'='1", 404},
           {"/api/v1/comps/DEMON-WEAVER", 404},
           {"/api/v1/comps/" + std::string(300, 'a'), 404},
           {"/api/v1/comps/", 404},
           {"/api/v1/cards/abc/stats", 404},
           {"/api/v1/cards/-1/stats", 404},
           {"/api/v1/cards/99999999999/stats", 404},
           {"/api/v1/cards/1%3BDROP/stats", 404},
           {"/api/v1/card_art/..%2F..%2Fetc%2Fpasswd", 404},
           {"/api/v1/card_art/BGS_004.png", 404},
           {"/api/v1/hero_picks?cards=A%27%3B--", 400},
           {"/api/v1/hero_picks?cards=" + std::string(65, 'B'), 400},
           {"/api/v1/trinket_picks?cards=x%20y", 400},
           {"/api/v1/lobby?cards=BGS_004&hero_card=%27%20OR%201%3D1", 400},
           {"/api/v1/lobby?cards=BGS_004&anomaly_dbf=1%20OR%201", 400},
           {"/api/v1/lobby?anomaly_dbf=-5", 400},
           {"/api/v1/nothing", 404},
           {"/api/v1/card_art/BGS_004", 404},  // no upstream configured
       }) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_TRUE(json::accept(res->body)) << path;
  }
  std::string ids = "/api/v1/hero_picks?cards=";
  for (int i = 0; i < 17; ++i) ids += std::string(i ? "%2C" : "") + "H" + std::to_string(i);
  EXPECT_EQ(c.Get(ids)->status, 400);
}

TEST_P(Api, CorsAdmitsTheAppAndConfiguredOriginsOnly) {
  kvn_service::ServiceOptions opts;
  opts.cors_origins = {"https://stats.example"};
  TestService svc(db(), opts);
  auto c = svc.client();
  std::string t = svc.token();
  for (const std::string origin : {"korvane://localhost", "https://stats.example"}) {
    auto pre = c.Options("/api/v1/matches", {{"Origin", origin},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "authorization,content-type"}});
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 204);
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    auto allowed = pre->get_header_value("Access-Control-Allow-Headers");
    EXPECT_NE(allowed.find("Authorization"), std::string::npos);
    EXPECT_NE(allowed.find("Content-Type"), std::string::npos);
    auto get = c.Get("/api/v1/lobby?cards=BGS_004", {{"Origin", origin}});
    EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(get->get_header_value("Vary"), "Origin");
    // Failures carry the headers too, so the page sees the status.
    auto rejected = c.Post("/api/v1/matches", {{"Origin", origin}, {"Authorization", "Bearer x"}}, "{}",
                           "application/json");
    EXPECT_EQ(rejected->status, 401);
    EXPECT_EQ(rejected->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  for (const std::string origin : {"https://evil.example", "korvane://localhost.evil", "null", "http://localhost"}) {
    auto pre = c.Options("/api/v1/matches", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin")) << origin;
    EXPECT_FALSE(pre->has_header("Access-Control-Allow-Headers")) << origin;
    auto get = c.Get("/api/v1/lobby", {{"Origin", origin}});
    EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin")) << origin;
  }
}

TEST_P(Api, WritesAreRateLimitedPerToken) {
  kvn_service::ServiceOptions opts;
  opts.writes_per_minute = 1;  // no refill within the test
  opts.write_burst = 3;
  TestService svc(db(), opts);
  auto c = svc.client();
  std::string a = svc.token("a"), b = svc.token("b");
  const std::string lobby = R"({"cards":[],"hero_card":"","anomaly_dbf":null})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(c, "/api/v1/lobby/state", a, lobby), 204);
  auto res = c.Post("/api/v1/lobby/state", auth(a), lobby, "application/json");
  EXPECT_EQ(res->status, 429);
  EXPECT_TRUE(res->has_header("Retry-After"));
  EXPECT_EQ(post(c, "/api/v1/lobby/state", b, lobby), 204);  // another token has its own budget
}

TEST_P(Api, AccountPageCreatesAWorkingTokenForLoopbackClientsOnly) {
  TestService svc(db());
  auto c = svc.client();
  auto page = c.Get("/account");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("action=\"/account/token\""), std::string::npos);

  auto made = c.Post("/account/token", "", "application/x-www-form-urlencoded");
  ASSERT_EQ(made->status, 200);
  auto at = made->body.find("kvn://connect?token=");
  ASSERT_NE(at, std::string::npos);
  std::string token = made->body.substr(at + 20, 43);
  EXPECT_TRUE(kvn_service::token_shape_ok(token));
  EXPECT_NE(made->body.find(">" + token + "</textarea>"), std::string::npos);
  std::string cookie = made->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  // The token works; the page's lobby shows this account's last push, escaped.
  EXPECT_EQ(post(c, "/api/v1/lobby/state", token, R"({"cards":["BGS_014","BG20_100"],"hero_card":"TB_BaconShop_HERO_KelThuzad","anomaly_dbf":103113})"), 204);
  auto live = c.Get("/lobby/live", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_EQ(live->status, 200);
  EXPECT_NE(live->body.find("Kel&#39;Thuzad"), std::string::npos);
  EXPECT_NE(live->body.find("Imprisoner"), std::string::npos);
  EXPECT_NE(live->body.find("demon, quilboar"), std::string::npos);
  EXPECT_NE(live->body.find("Anima Reserves"), std::string::npos);

  // Another site cannot make the browser create tokens.
  auto cross = c.Post("/account/token", {{"Origin", "https://evil.example"}}, "", "application/x-www-form-urlencoded");
  EXPECT_EQ(cross->status, 403);
  // Through a proxy the request is not local: no accounts unless --public-accounts.
  auto proxied = c.Get("/account", {{"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(proxied->status, 403);
  EXPECT_EQ(c.Post("/account/token", {{"X-Forwarded-For", "203.0.113.9"}}, "", "application/x-www-form-urlencoded")->status, 403);
  auto stranger = c.Get("/lobby/live", {{"X-Forwarded-For", "203.0.113.9"}});
  EXPECT_EQ(stranger->body.find("Imprisoner"), std::string::npos);

  kvn_service::ServiceOptions open;
  open.public_accounts = true;
  TestService pub(db(), open);
  auto pc = pub.client();
  EXPECT_EQ(pc.Get("/account", {{"X-Forwarded-For", "203.0.113.9"}})->status, 200);
  // A public instance never shows someone else's lobby to a browser without its cookie.
  std::string other = pub.token();
  post(pc, "/api/v1/lobby/state", other, R"({"cards":["BGS_014"],"hero_card":"","anomaly_dbf":null})");
  EXPECT_EQ(pc.Get("/lobby/live")->body.find("Imprisoner"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, Api, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace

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
