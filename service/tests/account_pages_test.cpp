// The account pages: a token that works, made for loopback clients only; and
// the pages under attack: another site's name pointed at the service (DNS
// rebinding), and token minting to multiply the write budget.
#include "api_client.hpp"

using kvn_test::post;
using kvn_test::RawClient;
using kvn_test::status_of;
using kvn_test::TestService;

namespace {

struct Minted {
  int status;
  std::string cookie, token;
};

// POST /account/token as a browser at `from` would send it.
Minted mint(TestService& svc, const std::string& from, const std::string& cookie = "",
            const std::string& host = "127.0.0.1") {
  RawClient r(svc.port(), from);
  r.send("POST /account/token HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
  std::string answer = r.read_answer();
  Minted m{status_of(answer), "", ""};
  if (auto at = answer.find("Set-Cookie: "); at != std::string::npos) {
    m.cookie = answer.substr(at + 12, answer.find(';', at) - at - 12);
  }
  if (auto at = answer.find("kvn://connect?token="); at != std::string::npos) m.token = answer.substr(at + 20, 43);
  return m;
}

int get_page(TestService& svc, const std::string& path, const std::string& host) {
  RawClient r(svc.port());
  r.send("GET " + path + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + "\r\n");
  return status_of(r.read_answer());
}

TEST(AccountPages, AnswerOnlyUnderTheServicesOwnNames) {
  kvn_service::ServiceOptions opts;
  opts.server_names = {"stats.example"};
  opts.token_burst = 100;
  TestService svc(kvn_test::fresh_sqlite(), opts);
  const std::string port = ":" + std::to_string(svc.port());
  struct Case {
    std::string host;
    int status;
  };
  for (const auto& [host, status] : std::vector<Case>{
           {"127.0.0.1" + port, 200},
           {"127.0.0.1", 200},
           {"localhost" + port, 200},
           {"LocalHost." + port, 200},
           {"[::1]" + port, 200},
           {"stats.example", 200},
           {"STATS.example:443", 200},
           {"evil.example" + port, 421},
           {"localhost.evil.example" + port, 421},
           {"127.0.0.1.nip.io" + port, 421},
           {"stats.example.evil.example", 421},
           {"", 421},
       }) {
    EXPECT_EQ(get_page(svc, "/account", host), status) << host;
    EXPECT_EQ(get_page(svc, "/lobby/live", host), status) << host;
    auto m = mint(svc, "127.0.0.1", "", host);
    EXPECT_EQ(m.status, status) << host;
    EXPECT_EQ(m.token.empty(), status != 200) << host;
  }
  // The statistics answers are for every page that may read them (CORS decides).
  EXPECT_EQ(get_page(svc, "/api/v1/health", "evil.example"), 200);
}

TEST(AccountPages, MintingIsLimitedPerAddressAndPerSessionAndTokensShareTheirAccountsWrites) {
  kvn_service::ServiceOptions opts;
  opts.tokens_per_hour = 1;  // no refill within the test
  opts.token_burst = 3;
  opts.writes_per_minute = 1;
  opts.write_burst = 2;
  TestService svc(kvn_test::fresh_sqlite(), opts);

  // One address, no cookie (a new account each time).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mint(svc, "127.0.0.20").status, 200) << i;
  EXPECT_EQ(mint(svc, "127.0.0.20").status, 429);
  EXPECT_EQ(mint(svc, "127.0.0.21").status, 200) << "another address has its own budget";

  // One session from ever new addresses.
  auto first = mint(svc, "127.0.0.30");
  ASSERT_EQ(first.status, 200);
  std::vector<std::string> tokens{first.token};
  for (int i = 0; i < 3; ++i) {
    auto m = mint(svc, "127.0.0." + std::to_string(31 + i), first.cookie);
    EXPECT_EQ(m.status, 200) << i;
    tokens.push_back(m.token);
  }
  EXPECT_EQ(mint(svc, "127.0.0.40", first.cookie).status, 429);

  // Every token of the account draws on one write budget.
  auto c = svc.client();
  const std::string lobby = R"({"cards":[],"hero_card":"","anomaly_dbf":null})";
  auto push = [&](const std::string& token) {
    return c.Post("/api/v1/lobby/state", {{"Authorization", "Bearer " + token}}, lobby, "application/json")->status;
  };
  EXPECT_EQ(push(tokens[0]), 204);
  EXPECT_EQ(push(tokens[1]), 204);
  EXPECT_EQ(push(tokens[2]), 429);
  EXPECT_EQ(push(tokens[3]), 429);
}

class AccountPage : public kvn_test::EngineTest {};

TEST_P(AccountPage, CreatesAWorkingTokenForLoopbackClientsOnly) {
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

INSTANTIATE_TEST_SUITE_P(Engines, AccountPage, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
