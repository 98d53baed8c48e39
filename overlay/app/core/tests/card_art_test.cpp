/*
 * Runs the card_art_path command against a local HTTP server and checks which addresses it asks
 * for, what it stores and what it answers. A card is looked up in the cache first, then at the
 * caller's proxy address, the card-image service and the rendered card. Plain artwork comes last
 * and is never stored; it only changes the error text. One server is shared by the whole suite, so
 * each test starts by resetting its answers and recorded requests. Bodies are filled with one
 * letter per source, which tells where a stored file came from.
 */
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "test_support.hpp"
#include "kvn_overlay/card_art.hpp"

namespace kvn::test {
namespace {

// A local image server: each path answers a set status with a body of a set
// size (filled with a letter naming the path), and every request is recorded.
class ArtServer {
 public:
  // Tests fill this by position, as in {200, 3000, 's', "", 0, true}, so the order of the fields
  // must not change.
  struct Answer {
    int status = 200;
    std::size_t size = 3000;
    char fill = 'x';
    std::string redirect;
    int delay_ms = 0;
    bool stall = false;  // answers only once release() is called
  };

  ArtServer() {
    // One handler serves all paths. The library runs handlers on its own threads, so the maps and
    // flags shared with the test are touched under mutex_.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        // Covers the bookkeeping alone. The answer is copied out so that a delay or stall does not
        // hold the mutex, which would block requests() and other handlers.
        std::lock_guard lock(mutex_);
        requests_.push_back(req.path);
        auto it = answers_.find(req.path);
        if (it == answers_.end()) {
          // A path without a set answer is still recorded, then counts as a miss.
          res.status = 404;
          return;
        }
        a = it->second;
      }
      if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      if (a.stall) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex while blocked, and the predicate lets a handler through at
        // once if release() was called earlier.
        released_cv_.wait(lock, [&] { return released_; });
      }
      // A redirect replaces the whole answer; the set status and size are not used.
      if (!a.redirect.empty()) return res.set_redirect(a.redirect);
      res.status = a.status;
      res.set_content(std::string(a.size, a.fill), "image/png");
    });
    // The system picks a free port, so parallel runs do not collide. Binding comes first because
    // base() needs the port, and the constructor returns only once the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: a handler still stalled would keep the server thread from finishing, and
  // join() would hang.
  ~ArtServer() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Clearing released_ makes stalls work again after an earlier test has called release().
  void reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    requests_.clear();
    released_ = false;
  }
  // The flag is set under the mutex before notifying, so a handler about to wait cannot miss it.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  // Polls 6000 times at 10 ms, so it gives up after about 60 seconds.
  bool wait_for_requests(std::size_t n) {
    for (int i = 0; i < 6000; ++i) {
      if (requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

class CardArtTest : public CoreTest {
 protected:
  // Points both image sources at the local server before any test runs, and exempts its address
  // from a proxy configured on the machine.
  static void SetUpTestSuite() {
    server = new ArtServer();
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("KVN_CARD_IMAGE_BASE", (server->base() + "/img").c_str(), 1);
    ::setenv("KVN_RENDER_CDN_BASE", (server->base() + "/cdn/v1").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("KVN_CARD_IMAGE_BASE");
    ::unsetenv("KVN_RENDER_CDN_BASE");
    delete server;
  }
  void SetUp() override {
    CoreTest::SetUp();
    server->reset();
  }
  std::filesystem::path card_dir() const { return dir.path() / "cache" / "card-art"; }
  kvn_shell::Reply art(const std::string& id, std::uint32_t dbf, std::optional<std::string> proxy) {
    Json args = {{"cardId", id}, {"dbfId", dbf}};
    // Without a proxy the argument is left out entirely, which is a different case from an empty
    // text.
    if (proxy) args["proxyUrl"] = *proxy;
    return call("card_art_path", args);
  }
  static inline ArtServer* server = nullptr;
};

// The image service is addressed by the numeric dbfId, the two paths below by the card id.
const std::string kImg = "/img/api/v1/cards/59935/image";
const std::string kRender = "/cdn/v1/render/latest/enUS/256x/BG26_159pe.png";
const std::string kOrig = "/cdn/v1/orig/BG26_159pe.png";

TEST_F(CardArtTest, DownloadsFromProxyThenServesFromCacheWithoutRequests) {
  server->answer("/proxy/BG26_159pe", {200, 3000, 'p'});
  auto reply = art("BG26_159pe", 59935, server->base() + "/proxy/BG26_159pe");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const auto file = card_dir() / "BG26_159pe.png";
  EXPECT_EQ(reply.result(), file.string());
  EXPECT_EQ(read_file(file), std::string(3000, 'p'));
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/proxy/BG26_159pe"});

  // No proxy is given this time, yet the same file comes back: the cache goes by card id, not by
  // source.
  auto again = art("BG26_159pe", 59935, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.result(), file.string());
  EXPECT_EQ(server->requests().size(), 1u);
  // Only the card file is left, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card_dir()), {}), 1);
}

// Each case lists the answers, the exact requests expected and the outcome. A body of 1500 bytes
// is a miss while 2000 is kept; at the top, 8,000,000 is kept and one byte more is a miss.
TEST_F(CardArtTest, SourceOrderAndMissRules) {
  using A = ArtServer::Answer;
  struct Case {
    const char* name;
    std::optional<std::string> proxy;
    std::map<std::string, A> answers;
    std::vector<std::string> expected_requests;
    std::optional<char> stored;  // letter of the stored source, or the failure below
    const char* failure;
  };
  const std::string proxy = "/proxy/p";
  // "<base>" stands for the server's address and is replaced in the loop. The failure text tells
  // two cases apart: "no framed art" when plain artwork was found, "card art unavailable" when no
  // source answered.
  const std::vector<Case> cases = {
      {"no proxy starts with the card-image service", std::nullopt, {{kImg, A{200, 2000, 'i'}}}, {kImg}, 'i', ""},
      {"short body and 404 are misses",
       "<base>" + proxy,
       {{proxy, A{200, 1500, 'p'}}, {kRender, A{200, 4000, 'r'}}},
       {proxy, kImg, kRender},
       'r',
       ""},
      {"empty proxy text is tried and missed", "", {{kImg, A{200, 2500, 'i'}}}, {kImg}, 'i', ""},
      {"a redirect to plain http is not followed", std::nullopt,
       {{kImg, A{200, 0, 0, "/elsewhere"}}, {"/elsewhere", A{200, 3000, 'e'}}}, {kImg, kRender, kOrig}, std::nullopt,
       "card art unavailable"},
      {"a status other than 200 is a miss", std::nullopt, {{kImg, A{203, 3000, 'i'}}, {kRender, A{500, 3000, 'r'}}},
       {kImg, kRender, kOrig}, std::nullopt, "card art unavailable"},
      {"only plain artwork", "<base>" + proxy, {{kOrig, A{200, 5000, 'o'}}}, {proxy, kImg, kRender, kOrig},
       std::nullopt, "no framed art"},
      {"a body over the cap is a miss, not a cut picture", std::nullopt, {{kImg, A{200, 8'000'001, 'i'}}},
       {kImg, kRender, kOrig}, std::nullopt, "card art unavailable"},
      {"a body at the cap is kept", std::nullopt, {{kImg, A{200, 8'000'000, 'i'}}}, {kImg}, 'i', ""},
      {"no local files through the proxy", "file:///etc/hostname", {}, {kImg, kRender, kOrig}, std::nullopt,
       "card art unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    // A file stored by the previous case would be a cache hit, and no requests would be made.
    std::filesystem::remove_all(card_dir());
    for (const auto& [path, a] : c.answers) server->answer(path, a);
    std::optional<std::string> p = c.proxy;
    // Skips the 6 characters of "<base>", so "<base>/proxy/p" becomes the server's address
    // followed by "/proxy/p".
    if (p && p->rfind("<base>", 0) == 0) p = server->base() + p->substr(6);
    auto reply = art("BG26_159pe", 59935, p);
    EXPECT_EQ(server->requests(), c.expected_requests);
    const auto file = card_dir() / "BG26_159pe.png";
    if (c.stored) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      const std::string body = read_file(file);
      // No character other than the expected letter means the whole file came from that one
      // source.
      EXPECT_TRUE(!body.empty() && body.find_first_not_of(*c.stored) == std::string::npos);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.failure);
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
}

TEST_F(CardArtTest, CardIdsAreSanitised) {
  server->answer("/cdn/v1/render/latest/enUS/256x/etcpasswd_x-1png.png", {200, 3000, 'r'});
  // Dots, slashes and non-ASCII bytes are removed, while letters, digits, '_' and '-' stay:
  // "../etc/passwd_x-1.png" plus an accented letter becomes "etcpasswd_x-1png". The file therefore
  // lands directly in the cache folder.
  auto reply = art("../etc/passwd_x-1.png\xC3\xA9", 1, std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.result(), (card_dir() / "etcpasswd_x-1png.png").string());
  // Request 0 went to the image service, which has no answer set; request 1 carries the cleaned
  // id.
  EXPECT_EQ(server->requests().at(1), "/cdn/v1/render/latest/enUS/256x/etcpasswd_x-1png.png");

  // Both letters are non-ASCII, so nothing is left of the id and it is refused.
  auto bad = art("\xC3\x84\xC3\x96", 1, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid card id");
}

// The file's presence alone decides a hit; the minimum size applies to downloads, not to what is
// already stored.
TEST_F(CardArtTest, EmptyFileInCacheIsAHit) {
  write_file(card_dir() / "BG26_159pe.png", "");
  auto reply = art("BG26_159pe", 59935, std::nullopt);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(CardArtTest, TwoSimultaneousStoresOfOneCard) {
  // The 300 ms delay keeps the first download running while the second call starts, so neither
  // finds the file in the cache.
  server->answer(kImg, {200, 100000, 'i', "", 300});
  std::vector<std::shared_ptr<std::promise<kvn_shell::Reply>>> promises;
  for (int i = 0; i < 2; ++i) {
    auto p = std::make_shared<std::promise<kvn_shell::Reply>>();
    promises.push_back(p);
    // Sent straight to handle_command because call() returns the reply itself and would run the
    // two one after the other. The responder shares ownership of the promise, which keeps it alive
    // until the reply arrives.
    kvn_shell::Invocation inv{"card_art_path", {{"cardId", "BG26_159pe"}, {"dbfId", 59935}}, "main",
                              std::make_shared<kvn_shell::Responder>([p](kvn_shell::Reply r) { p->set_value(r); })};
    ASSERT_TRUE(handle_command(*app, inv));
  }
  for (auto& p : promises) {
    auto reply = p->get_future().get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.result(), (card_dir() / "BG26_159pe.png").string());
  }
  EXPECT_EQ(server->requests().size(), 2u) << "both downloaded at once";
  // Whichever store finishes last, the file must be one complete picture and not a mix or a
  // partial write.
  EXPECT_EQ(read_file(card_dir() / "BG26_159pe.png"), std::string(100000, 'i'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card_dir()), {}), 1);
}

TEST_F(CardArtTest, CacheHitsAnswerWhileEveryDownloadIsStalled) {
  write_file(card_dir() / "CACHED.png", std::string(3000, 'c'));
  // More stalled downloads than there are workers: the queue is full.
  std::vector<std::future<kvn_shell::Reply>> stalled;
  // Each id has its own stalled answer, so six separate downloads are asked for.
  for (int i = 0; i < 6; ++i) {
    const std::string id = "STALL" + std::to_string(i);
    server->answer("/cdn/v1/render/latest/enUS/256x/" + id + ".png", {200, 3000, 's', "", 0, true});
    auto p = std::make_shared<std::promise<kvn_shell::Reply>>();
    stalled.push_back(p->get_future());
    kvn_shell::Invocation inv{"card_art_path", {{"cardId", id}, {"dbfId", 1}}, "main",
                              std::make_shared<kvn_shell::Responder>([p](kvn_shell::Reply r) { p->set_value(r); })};
    ASSERT_TRUE(handle_command(*app, inv));
  }
  // Every worker is inside a stalled download (image service miss, then the
  // stalled rendered card).
  ASSERT_TRUE(server->wait_for_requests(8));

  for (int i = 0; i < 3; ++i) {
    auto hit = art("CACHED", 1, std::nullopt);
    ASSERT_TRUE(hit.ok()) << hit.error();
    EXPECT_EQ(hit.result(), (card_dir() / "CACHED.png").string());
  }
  // A zero wait only polls: the hits were answered while all six downloads were still unfinished.
  for (auto& f : stalled) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Still 8: the hits asked the server for nothing, and the queued downloads have not started.
  EXPECT_EQ(server->requests().size(), 8u);

  server->release();
  // The released flag stays set, so the two queued downloads pass straight through when their turn
  // comes.
  for (auto& f : stalled) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(f.get().ok());
  }
}

// The shell's own error text must reach the caller as it is, not the general "card art
// unavailable".
TEST_F(CardArtTest, UnresolvableCacheDirReportsShellText) {
  app->fail("cache_dir", "no cache directory");
  auto reply = art("BG26_159pe", 1, std::nullopt);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "no cache directory");
}

}  // namespace
}  // namespace kvn::test
