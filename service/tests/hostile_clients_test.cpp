// Clients that try to wear the service out: slow or idle connections, floods
// from one address, bodies that never come. Each waits on what it checks
// (an answer, a closed connection) with a deadline.

#include <functional>

#include "support.hpp"

using kvn_test::TestService;
using kvn_test::eventually;
using kvn_test::RawClient;
using kvn_test::status_of;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kHealth = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Eighty clients that never finish their request heads take no worker: with
// four workers, normal requests are answered while every slow one is still
// connected.
TEST(HostileClients, SlowClientsHoldNoWorker) {
  kvn_service::ServerLimits limits;
  limits.threads = 4;
  limits.head_timeout = 120s;
  TestService svc(kvn_test::fresh_sqlite(), {}, limits);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 80; ++i) {
    slow.push_back(std::make_unique<RawClient>(svc.port(), "127.0.0." + std::to_string(2 + i % 10)));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  ASSERT_TRUE(eventually([&] { return svc.open_connections() >= 80; }));
  auto c = svc.client();
  for (int i = 0; i < 20; ++i) {
    auto res = c.Get("/api/v1/health");
    ASSERT_TRUE(res) << "request " << i << " was not answered";
    EXPECT_EQ(res->status, 200);
  }
  int still_open = 0;
  for (auto& s : slow) still_open += !s->closed_already();
  EXPECT_EQ(still_open, 80) << "the answers came only because slow clients were dropped";
}

// What the service does with a connection that stalls at each stage.
TEST(HostileClients, StalledConnectionsAreClosedAtTheirDeadline) {
  kvn_service::ServerLimits limits;
  limits.head_timeout = 1s;
  limits.body_timeout = 1s;
  limits.keep_alive_timeout = 1s;
  TestService svc(kvn_test::fresh_sqlite(), {}, limits);
  const std::string token = svc.token();
  struct Case {
    const char* name;
    std::function<void(RawClient&)> act;  // what the client sends before it stalls
    int status;                           // the answer before the close; 0: closed without one
  };
  const std::vector<Case> cases = {
      {"connects and sends nothing", [](RawClient&) {}, 0},
      {"idles after an answered request",
       [](RawClient& r) {
         r.send(kHealth);
         EXPECT_EQ(status_of(r.read_answer()), 200);
       },
       0},
      {"trickles a header line now and then",
       [](RawClient& r) {
         r.send("GET /api/v1/health HTTP/1.1\r\n");
         for (int i = 0; i < 200 && !r.closed_already(); ++i) {
           r.send("X-Line-" + std::to_string(i) + ": x\r\n");
           std::this_thread::sleep_for(100ms);
         }
       },
       408},
      {"sends a tenth of its body",
       [&token](RawClient& r) {
         r.send("POST /api/v1/lobby/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"cards\":[");
       },
       408},
  };
  for (const auto& k : cases) {
    RawClient r(svc.port());
    ASSERT_TRUE(r.connected()) << k.name;
    k.act(r);
    std::string rest = r.read_answer();
    if (k.status) EXPECT_EQ(status_of(rest), k.status) << k.name << ": " << rest;
    else EXPECT_EQ(rest, "") << k.name;
    EXPECT_TRUE(r.closed_by_service()) << k.name;
  }
}

// One address gets a bounded number of connections; others are not affected,
// and a closed connection frees its place.
TEST(HostileClients, ConnectionsPerClientAreCapped) {
  kvn_service::ServerLimits limits;
  limits.max_connections_per_client = 4;
  limits.head_timeout = 120s;
  TestService svc(kvn_test::fresh_sqlite(), {}, limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(svc.port(), "127.0.0.5"));
  ASSERT_TRUE(eventually([&] { return svc.open_connections() == 4; }));
  RawClient over(svc.port(), "127.0.0.5");
  EXPECT_EQ(status_of(over.read_answer()), 503);
  EXPECT_TRUE(over.closed_by_service());

  RawClient other(svc.port(), "127.0.0.6");
  other.send(kHealth);
  EXPECT_EQ(status_of(other.read_answer()), 200);

  other.close();
  ASSERT_TRUE(eventually([&] { return svc.open_connections() == 4; }));
  held.front()->close();
  ASSERT_TRUE(eventually([&] { return svc.open_connections() == 3; }));
  RawClient again(svc.port(), "127.0.0.5");
  again.send(kHealth);
  EXPECT_EQ(status_of(again.read_answer()), 200);
}

// At the limit of connections, a new client gets in by closing the one idle
// the longest.
TEST(HostileClients, AtTheConnectionLimitTheLongestIdleMakesRoom) {
  kvn_service::ServerLimits limits;
  limits.max_connections = 3;
  limits.keep_alive_timeout = 120s;
  TestService svc(kvn_test::fresh_sqlite(), {}, limits);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(svc.port()));
    idle.back()->send(kHealth);
    ASSERT_EQ(status_of(idle.back()->read_answer()), 200);
  }
  // The last answer may still be on its way back from a worker (not idle
  // yet): a refused client tries again, as Retry-After tells it.
  std::unique_ptr<RawClient> fresh;
  ASSERT_TRUE(eventually([&] {
    fresh = std::make_unique<RawClient>(svc.port());
    fresh->send(kHealth);
    return status_of(fresh->read_answer()) == 200;
  }));
  // One of the three made room (the first, unless its answer came back from
  // its worker after the others').
  auto closed = [&] {
    int n = 0;
    for (auto& i : idle) n += i->closed_already();
    return n;
  };
  EXPECT_TRUE(eventually([&] { return closed() >= 1; }));
  EXPECT_EQ(closed(), 1);
  // Requests sent together on one connection are all answered, in order.
  fresh->send(kHealth + "GET /api/v1/comps/demon-weaver HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + kHealth);
  EXPECT_EQ(status_of(fresh->read_answer()), 200);
  EXPECT_NE(fresh->read_answer().find("Weaver Demons"), std::string::npos);
  EXPECT_EQ(status_of(fresh->read_answer()), 200);
}

// A write that will be refused is answered from its headers; its body is
// never waited for (here it is never sent at all).
TEST(HostileClients, RefusedWritesAreAnsweredFromTheirHeaders) {
  kvn_service::ServiceOptions opts;
  opts.writes_per_minute = 1;
  opts.write_burst = 5;
  TestService svc(kvn_test::fresh_sqlite(), opts);
  const std::string good = svc.token(), spent = svc.token("spent");
  auto c = svc.client();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(c.Post("/api/v1/lobby/state", {{"Authorization", "Bearer " + spent}},
                     R"({"cards":[],"hero_card":"","anomaly_dbf":null})", "application/json")
                  ->status,
              204);
  }
  struct Case {
    std::string path, token, type;
    std::size_t length;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/v1/matches", kvn_service::random_token(), "application/json", 1 << 20, 401},
      {"/api/v1/lobby/state", "nonsense", "application/json", 60000, 401},
      {"/api/v1/matches", spent, "application/json", 1000, 429},
      {"/api/v1/matches", good, "text/plain", 1000, 400},
      {"/api/v1/matches", good, "application/json", 65 * 1024, 413},
      {"/api/v1/matches", good, "application/json", 1 << 30, 413},
      {"/api/v1/nothing", good, "application/json", 1 << 20, 404},
      {"/account/token", "", "application/x-www-form-urlencoded", 1 << 20, 200},
  };
  for (const auto& k : cases) {
    RawClient r(svc.port());
    r.send("POST " + k.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + k.token +
           "\r\nContent-Type: " + k.type + "\r\nContent-Length: " + std::to_string(k.length) + "\r\n\r\n");
    std::string answer = r.read_answer();
    EXPECT_EQ(status_of(answer), k.status) << k.path << " " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << k.path;
  }
  // A client that sends its whole body before reading still gets the answer.
  auto res = c.Post("/api/v1/matches", {{"Authorization", "Bearer " + kvn_service::random_token()}},
                    std::string(1 << 20, ' '), "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(svc.storage().match_count(), 0);
}

}  // namespace
