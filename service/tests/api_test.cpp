// What the HTTP service lets through: writes need a known token and a sound
// body, paths and parameters are checked before the storage, CORS admits
// known origins, writes are rate limited.
#include "api_client.hpp"
#include "validate.hpp"

using nlohmann::json;

namespace kvn_test {
namespace {

// Adds nothing to its base but a suite name of its own, which the instantiation at the end of the
// file binds to the two engines. Each test calls the inherited db(), so what it stores goes to the
// engine named by its parameter.
class Api : public EngineTest {};

// The token and the body are both good from the start and only the header varies. The 201 near the
// end, for the very body refused before, shows that the refusals hung on the header alone.
TEST_P(Api, WritesNeedAKnownBearerToken) {
  TestService svc(db());
  auto c = svc.client();
  std::string good = svc.token();
  const std::string body = match_body(3, kKelThuzad, nullptr, {});
  // Covers a missing header, another scheme, a scheme without a token, a lower-case scheme, a good
  // token with one character too many, and well-formed tokens that were never issued. The check
  // must therefore compare the whole token and the exact scheme word.
  for (const std::string& header : std::vector<std::string>{"", "Basic " + good, "Bearer", "Bearer ", "bearer " + good,
                                    "Bearer " + good + "x", "Bearer " + kvn_service::random_token(),
                                    "Bearer ' OR '1'='1", "Bearer " + std::string(43, 'A')}) {
    httplib::Headers h;
    // An empty entry sends the request without the header, which is a different case from a header
    // with nothing in it.
    if (!header.empty()) h.emplace("Authorization", header);
    for (const char* path : {"/api/v1/matches", "/api/v1/lobby/state"}) {
      auto res = c.Post(path, h, body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << path << " with \"" << header << "\"";
    }
  }
  // A 401 tells only what the client was told; the count shows that no match was stored before or
  // despite the refusal.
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
  // This is the first write that may pass, so it has to come after the last check that the count
  // is still zero.
  EXPECT_EQ(post(c, "/api/v1/matches", good, body), 201);
  EXPECT_EQ(post(c, "/api/v1/lobby/state", good, R"({"cards":[],"hero_card":"","anomaly_dbf":null})"), 204);
  // The statistics requests carry no credentials and ignore any.
  auto res = c.Get("/api/v1/hero_picks?cards=X", auth("nonsense"));
  EXPECT_EQ(res->status, 200);
}

// One request and the status it must draw. The path is part of the case because the two write
// routes want different fields: the match route needs a placement and a mode, the lobby route does
// not.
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
  // Placement must be a whole number: "3" and 2.5 fail on type, 0 and 9 on range in solo, and 5 in
  // duos. The anomaly value 4294967296 is 2^32, one more than 32 unsigned bits can hold. The lobby
  // route refuses a null hero_card, although it takes an empty string for it in the token test
  // above.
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
  // The first round adds no comma, so the array stays valid JSON and its 600 entries are what gets
  // refused. They take 5999 bytes, far below the size that draws a 413 in the next case.
  for (int i = 0; i < 600; ++i) many += std::string(i ? "," : "") + "\"BGS_004\"";
  cases.push_back({L, many + R"(],"hero_card":"","anomaly_dbf":null})", 400});
  // The three expected fields hold values the lobby route accepts elsewhere in these tests; only
  // the padding of 71680 characters is too much. The status must be 413, so size is reported as
  // its own failure and not as a malformed body.
  std::string huge = R"({"cards":[],"hero_card":"","anomaly_dbf":null,"pad":")" + std::string(70 * 1024, 'x') + "\"}";
  cases.push_back({L, huge, 413});
  for (const auto& bc : cases) {
    auto res = c.Post(bc.path, auth(t), bc.body, "application/json");
    ASSERT_TRUE(res);
    // The body is cut to 120 characters in the failure message, as the padded one would otherwise
    // print some 70 KiB.
    EXPECT_EQ(res->status, bc.status) << bc.path << " " << bc.body.substr(0, 120);
    // A 400 has to carry a JSON object whose "error" is a non-empty string; a missing or
    // non-string value makes get throw, which fails the test as well. The 413 is left out of this
    // demand.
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
  // A malformed path segment answers 404, as if nothing were there, while a malformed query
  // parameter answers 400. The slug demon-weaver is a real one, so its upper-case form and the one
  // with a trailing NUL show that a near match does not count. 99999999999 is all digits but does
  // not fit 32 bits.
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
    // accept() tests the syntax without throwing, so an error answer that is not JSON is reported
    // with its path and the loop goes on.
    EXPECT_TRUE(json::accept(res->body)) << path;
  }
  std::string ids = "/api/v1/hero_picks?cards=";
  // %2C is an encoded comma, so the service sees one parameter, H0,H1 and so on up to H16. That
  // makes 17 short, plain ids, which leaves their number as the reason for the 400.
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
    // A browser sends its preflight without the bearer token, so this request has none either and
    // must still get 204, not 401.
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
    // The allowed origin differs from one caller to the next, so a shared cache must keep the
    // answers apart by Origin; otherwise one origin could be served the header meant for another.
    EXPECT_EQ(get->get_header_value("Vary"), "Origin");
    // Failures carry the headers too, so the page sees the status.
    auto rejected = c.Post("/api/v1/matches", {{"Origin", origin}, {"Authorization", "Bearer x"}}, "{}",
                           "application/json");
    EXPECT_EQ(rejected->status, 401);
    EXPECT_EQ(rejected->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  // Origins have to match as a whole: the second begins with an admitted one, and the last has the
  // right host under another scheme. "null" is what browsers send for pages without an origin of
  // their own.
  for (const std::string origin : {"https://evil.example", "korvane://localhost.evil", "null", "http://localhost"}) {
    auto pre = c.Options("/api/v1/matches", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    // The status of the preflight is not checked, since it is the absence of these headers that
    // makes a browser hold the real request back.
    EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin")) << origin;
    EXPECT_FALSE(pre->has_header("Access-Control-Allow-Headers")) << origin;
    auto get = c.Get("/api/v1/lobby", {{"Origin", origin}});
    EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin")) << origin;
  }
}

TEST_P(Api, WritesAreRateLimitedPerToken) {
  kvn_service::ServiceOptions opts;
  opts.writes_per_minute = 1;  // no refill within the test
  // The burst is the whole budget here: three writes pass and the fourth gets 429. At one write a
  // minute, the next would be allowed only after about sixty seconds.
  opts.write_burst = 3;
  TestService svc(db(), opts);
  auto c = svc.client();
  std::string a = svc.token("a"), b = svc.token("b");
  const std::string lobby = R"({"cards":[],"hero_card":"","anomaly_dbf":null})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(c, "/api/v1/lobby/state", a, lobby), 204);
  // Sent directly and not through post(), which returns only the status, because the Retry-After
  // header is checked too.
  auto res = c.Post("/api/v1/lobby/state", auth(a), lobby, "application/json");
  EXPECT_EQ(res->status, 429);
  EXPECT_TRUE(res->has_header("Retry-After"));
  EXPECT_EQ(post(c, "/api/v1/lobby/state", b, lobby), 204);  // another token has its own budget
}

// Runs each test above twice. The lambda uses the engine name as the suffix of the test name, as
// in Engines/Api.WritesAreRateLimitedPerToken/sqlite, so a failure names its engine; such a suffix
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, Api, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kvn_test
