// The card-art proxy against upstreams that misbehave: slow, endless, or
// redirecting into the service's own network.
#include <atomic>

#include "addresses.hpp"
#include "support.hpp"

using kvn_test::TestService;
using kvn_test::eventually;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The eight signature bytes of a PNG and 64 zero bytes, 72 in all. At one byte every 200 ms the
// picture needs more than 14 seconds, well beyond the 300 ms wait and the 1 s budget set in the
// tests below.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');

// An upstream on a free loopback port, stopped at the end of the test.
class Upstream {
 public:
  // The port is bound here and not in start(), so url() is valid before the server runs. The
  // redirect test needs that to build a Location pointing back at this upstream.
  Upstream() {
    port = svr.bind_to_any_port("127.0.0.1");
  }
  // Routes are to be registered before this call. It returns only once the server is running, so a
  // test can send requests straight away.
  void start() {
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(2ms);
  }
  // The order matters: release lets a handler that is still trickling finish, stop() ends the
  // listening, and only then can the join return soon. The thread is not joinable if start() was
  // never called.
  ~Upstream() {
    release = true;
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  httplib::Server svr;
  int port = 0;
  std::atomic<bool> release{false};
  std::atomic<int> trickling{0}, hits{0};

  // Answers a picture a byte at a time, five a second, until released.
  void trickle() {
    svr.Get(R"(/art/(.*)\.png)", [this](const httplib::Request&, httplib::Response& res) {
      ++trickling;
      res.set_chunked_content_provider("image/png", [this](std::size_t offset, httplib::DataSink& sink) {
        // The offset is the number of bytes already sent. Once released, the rest goes out in one
        // write, for example 62 bytes at offset 10, and done() closes the chunked body.
        if (release || offset >= kPng.size()) {
          if (offset < kPng.size()) sink.write(kPng.data() + offset, kPng.size() - offset);
          --trickling;
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(200ms);
        // The last byte is held back: at offset 70 one byte is written, but at 71 the test 72 < 72
        // fails and nothing is. The offset then stays at 71, so the picture cannot complete before
        // release is set.
        sink.write(kPng.data() + offset, offset + 1 < kPng.size() ? 1 : 0);
        return true;
      });
    });
    start();
  }

 private:
  std::thread thread_;
};


// Art requests for a slow upstream are answered (503, try again) without
// waiting for it, and the API keeps answering; the fetches go on and their
// pictures are served once they arrive.
TEST(ArtProxy, SlowUpstreamTakesNoApiWorker) {
  Upstream up;
  up.trickle();
  kvn_service::ServiceOptions opts;
  opts.art_upstream = up.url() + "/art";
  // The wait is short so that each art request gives up early, while the budget of two minutes
  // keeps the fetch behind it alive for the last check of the test.
  opts.art_limits.wait = 300ms;
  opts.art_limits.budget = 120s;
  kvn_service::ServerLimits limits;
  limits.threads = 4;
  TestService svc(kvn_test::fresh_sqlite(), opts, limits);

  // Eight art requests against four workers: if each held a worker while its upstream trickled,
  // none would be left for the health requests below.
  std::vector<std::thread> art;
  std::vector<int> art_status(8, 0);
  std::vector<bool> upstream_busy(8, false);
  for (int i = 0; i < 8; ++i) {
    art.emplace_back([&, i] {
      auto c = svc.client();
      auto res = c.Get("/api/v1/card_art/CARD_" + std::to_string(i));
      art_status[i] = res ? res->status : -1;
      upstream_busy[i] = up.trickling > 0;
    });
  }
  auto c = svc.client();
  for (int i = 0; i < 10; ++i) {
    auto res = c.Get("/api/v1/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_GT(up.trickling.load(), 0) << "the API answered only once the upstream was done";
  for (auto& t : art) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(art_status[i], 503) << i;
    EXPECT_TRUE(upstream_busy[i]) << i;
  }
  up.release = true;
  // Polled because the service needs a moment to take in the rest of the picture, and may still
  // answer 503 until then. Comparing the whole body rules out a truncated picture.
  EXPECT_TRUE(eventually([&] {
    auto res = c.Get("/api/v1/card_art/CARD_0");
    return res && res->status == 200 && res->body == kPng;
  }));
}

// A fetch that outlasts its budget is given up, whatever the upstream does.
TEST(ArtProxy, EndlessUpstreamIsCutAtTheBudget) {
  Upstream up;
  up.trickle();
  kvn_service::ServiceOptions opts;
  opts.art_upstream = up.url() + "/art";
  // The wait is far longer than the budget, so the budget has to end this request. The answer is
  // then 404, not the 503 of a fetch that is still going on.
  opts.art_limits.wait = 60s;
  opts.art_limits.budget = 1s;
  TestService svc(kvn_test::fresh_sqlite(), opts);
  auto c = svc.client();
  auto res = c.Get("/api/v1/card_art/CARD_0");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // Nothing released the upstream, so the answer cannot have come from a finished picture.
  EXPECT_FALSE(up.release.load());
}

// Redirects of the upstream are followed on its own origin and to public
// addresses only.
TEST(ArtProxy, RedirectsIntoTheLocalNetworkAreNotFollowed) {
  Upstream target;
  // Answers any path with a good picture, so a redirect followed to this server would show both as
  // a 200 and as a hit.
  target.svr.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++target.hits;
    res.set_content(kPng, "image/png");
  });
  target.start();
  Upstream up;
  const std::string t = std::to_string(target.port);
  const std::map<std::string, std::string> redirects = {
      {"LOOPBACK", "http://127.0.0.1:" + t + "/x.png"},
      {"LOCALHOST", "http://localhost:" + t + "/x.png"},
      {"V6", "http://[::1]:" + t + "/x.png"},
      {"PRIVATE", "http://10.1.2.3:" + t + "/x.png"},
      {"METADATA", "http://169.254.169.254/latest/meta-data/"},
      {"ZERO", "http://0.0.0.0:" + t + "/x.png"},
      {"USERINFO", "http://example.com@127.0.0.1:" + t + "/x.png"},
      {"SAME", "/art/REAL.png"},
      {"SAME_ABSOLUTE", up.url() + "/art/REAL.png"},
  };
  up.svr.Get(R"(/art/(.*)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    if (id == "REAL") return res.set_content(kPng, "image/png");
    res.status = 302;
    res.set_header("Location", redirects.at(id));
  });
  up.start();
  kvn_service::ServiceOptions opts;
  opts.art_upstream = up.url() + "/art";
  TestService svc(kvn_test::fresh_sqlite(), opts);
  auto c = svc.client();
  for (const auto& [id, location] : redirects) {
    auto res = c.Get("/api/v1/card_art/" + id);
    ASSERT_TRUE(res) << id;
    EXPECT_EQ(res->status, id.starts_with("SAME") ? 200 : 404) << id << " -> " << location;
  }
  // A 404 alone could also follow a fetch whose result was thrown away; the count shows that the
  // target was never contacted.
  EXPECT_EQ(target.hits.load(), 0);
}

TEST(ArtProxy, PublicAddresses) {
  for (const char* a : {"127.0.0.1", "127.9.9.9", "10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                        "169.254.169.254", "100.64.0.1", "0.0.0.0", "224.0.0.1", "255.255.255.255", "::", "::1",
                        "fc00::1", "fd12:3456::1", "fe80::1", "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                        "64:ff9b::a00:1", "localhost", "", "not an address"}) {
    EXPECT_FALSE(kvn_service::public_address(a)) << a;
  }
  for (const char* a : {"8.8.8.8", "1.1.1.1", "172.32.0.1", "100.128.0.1", "151.101.1.1", "2001:4860:4860::8888",
                        "2a00:1450::1", "::ffff:8.8.8.8"}) {
    EXPECT_TRUE(kvn_service::public_address(a)) << a;
  }
}

}  // namespace
