// Redirect rules of card-art downloads, against local https and http servers.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kvn_overlay/card_art.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;

// Answers each path with a redirect or a 3000-byte body, records requests.
template <class Server>
class Host {
 public:
  // Forwards its arguments so that one template serves both kinds: the plain server takes none,
  // the TLS server takes its certificate and key paths.
  template <class... A>
  explicit Host(A&&... args) : server_(std::forward<A>(args)...) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Held for the whole handler, which is fine here because no answer waits on anything.
      std::lock_guard lock(mutex_);
      requests_.push_back(req.path);
      auto it = redirects_.find(req.path);
      if (it != redirects_.end()) return res.set_redirect(it->second);
      res.set_content(std::string(3000, 'a'), "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping first ends listen_after_bind, without which join() would never return.
  ~Host() {
    server_.stop();
    thread_.join();
  }
  // False for a TLS server that could not load its certificate or key.
  bool valid() const { return server_.is_valid(); }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  void redirect(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[from] = to;
  }
  // Empties the list as it reads it, so each case sees its own requests alone.
  std::vector<std::string> take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> requests_;
};

class CardArtRedirects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    // The process id keeps runs at the same time out of each other's folder.
    dir = new fs::path(fs::temp_directory_path() / ("kvn-tls-" + std::to_string(::getpid())));
    fs::create_directories(*dir);
    // The certificate names the IP address as a subjectAltName because the tests connect by
    // address and the client checks it against the certificate. The key is left unencrypted so the
    // server can load it without a passphrase.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            (*dir / "key.pem").string() + "' -out '" + (*dir / "cert.pem").string() +
                            "' >/dev/null 2>&1";
    // A failure here leaves tls null, which is why the tests check the pointer before calling
    // valid().
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a test certificate";
    tls = new Host<httplib::SSLServer>((*dir / "cert.pem").c_str(), (*dir / "key.pem").c_str());
    plain = new Host<httplib::Server>();
  }
  static void TearDownTestSuite() {
    delete tls;
    delete plain;
    fs::remove_all(*dir);
    delete dir;
  }
  // Passes the self-signed certificate as the one to trust, since no system authority vouches for
  // it.
  std::optional<std::string> fetch(const std::string& url) {
    return fetch_bytes(url, FetchOptions{(*dir / "cert.pem").string()});
  }
  static inline fs::path* dir = nullptr;
  static inline Host<httplib::SSLServer>* tls = nullptr;
  static inline Host<httplib::Server>* plain = nullptr;
};

TEST_F(CardArtRedirects, AtMostThreeRedirectsAndEachToHttps) {
  ASSERT_TRUE(tls && tls->valid());
  // A chain of https redirects /r<n> -> /r<n-1> -> ... -> /r0 (the picture).
  for (int n = 1; n <= 4; ++n) tls->redirect("/r" + std::to_string(n), tls->url("https", "/r" + std::to_string(n - 1)));
  tls->redirect("/down", plain->url("http", "/picture"));
  plain->redirect("/up", tls->url("https", "/r0"));
  plain->redirect("/sideways", plain->url("http", "/picture"));

  struct Case {
    const char* name;
    std::string url;
    bool fetched;
    std::vector<std::string> tls_requests, plain_requests;
  };
  // Starting at /r3 takes three redirects and four requests to reach the picture. Starting at /r4,
  // the answer from /r1 would be the fourth redirect, so /r0 is never asked for.
  const std::vector<Case> cases = {
      {"no redirect", tls->url("https", "/r0"), true, {"/r0"}, {}},
      {"three https redirects", tls->url("https", "/r3"), true, {"/r3", "/r2", "/r1", "/r0"}, {}},
      {"a fourth is refused", tls->url("https", "/r4"), false, {"/r4", "/r3", "/r2", "/r1"}, {}},
      {"never from https down to http", tls->url("https", "/down"), false, {"/down"}, {}},
      {"http up to https", plain->url("http", "/up"), true, {"/r0"}, {"/up"}},
      {"not from http to http either", plain->url("http", "/sideways"), false, {}, {"/sideways"}},
      {"plain http without redirects still works", plain->url("http", "/picture"), true, {}, {"/picture"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = fetch(c.url);
    EXPECT_EQ(body.has_value(), c.fetched);
    if (body) {
      EXPECT_EQ(*body, std::string(3000, 'a'));
    }
    // Checking both hosts shows that a refused target is not even contacted: after "/down" the
    // plain host has no request at all.
    EXPECT_EQ(tls->take_requests(), c.tls_requests);
    EXPECT_EQ(plain->take_requests(), c.plain_requests);
  }
}

TEST_F(CardArtRedirects, AnUntrustedCertificateIsAMiss) {
  ASSERT_TRUE(tls && tls->valid());
  EXPECT_FALSE(fetch_bytes(tls->url("https", "/r0")));
  // The TLS handshake fails before any HTTP request is sent, so the host has nothing to record.
  EXPECT_TRUE(tls->take_requests().empty());
}

}  // namespace
}  // namespace kvn::test
