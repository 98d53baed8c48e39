// Test support: a database of either engine per test (PostgreSQL from a
// throw-away server started once per test binary), and the service in-process.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "catalogue.hpp"
#include "http_server.hpp"
#include "service.hpp"
#include "storage.hpp"
#include "tokens.hpp"

namespace kvn_test {

// A raw TCP connection to the service from a chosen loopback address.
class RawClient {
 public:
  // Binds to `from` with port 0, so the system picks the local port and the service sees the
  // chosen address as its peer. The address struct is then filled again with the destination. A
  // refused connection does not throw; it shows in connected().
  RawClient(int port, const std::string& from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a write to a closed connection from ending the test binary with SIGPIPE. A
  // partial write counts as a failure.
  bool send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  void close() {
    // Resetting fd_ makes a second call do nothing, as when the destructor follows an explicit
    // close. Otherwise it could close a descriptor that had since been given to something else.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads what arrives until `done` says enough, the peer closes, or the deadline.
  std::string read_until(const std::function<bool(const std::string&)>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // `done` is asked first about what is already buffered, so text left by an earlier read can
    // satisfy it at once. Waiting goes in slices of up to 100 ms, after which the deadline is
    // looked at again. Nothing is removed from got_, and a time-out returns what there is.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(got_) && !eof_ && std::chrono::steady_clock::now() < until) poll_once(100);
    return got_;
  }
  // One answer (head and Content-Length body).
  std::string read_answer(std::chrono::seconds limit = std::chrono::seconds(30)) {
    read_until([](const std::string& s) { return answer_end(s) != std::string::npos; }, limit);
    auto end = answer_end(got_);
    // Bytes after the first answer stay in got_ for the next call, so answers that arrive together
    // come out one by one. If no whole answer came in time, all that arrived is handed out.
    std::string one = end == std::string::npos ? got_ : got_.substr(0, end);
    got_.erase(0, one.size());
    return one;
  }
  // Whether the service closed the connection, waiting up to `limit` for it.
  bool closed_by_service(std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The condition never holds, so only the close or the deadline ends the wait.
    read_until([](const std::string&) { return false; }, limit);
    return eof_;
  }
  // Whether the service has closed it by now (nothing waited for).
  bool closed_already() {
    // One look takes at most one chunk, so with unread data waiting the close shows only in a
    // later call.
    poll_once(0);
    return eof_;
  }

  // Gives the position just past the first whole answer, or npos while some of it is still to
  // come. With the blank line at 40 and a Content-Length of 5 the end is 40 + 4 + 5 = 49, given
  // once 49 bytes are there. A Content-Length found after the head belongs to the body and counts
  // as 0.
  static std::size_t answer_end(const std::string& s) {
    auto head = s.find("\r\n\r\n");
    if (head == std::string::npos) return head;
    auto at = s.find("Content-Length: ");
    std::size_t length = at == std::string::npos || at > head ? 0 : std::stoul(s.substr(at + 16));
    return s.size() >= head + 4 + length ? head + 4 + length : std::string::npos;
  }

 private:
  void poll_once(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes mean the peer closed. EAGAIN and EINTR are passing conditions, while other
    // errors, such as a reset, count as closed too.
    if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
  }
  int fd_ = -1;
  bool connected_ = false, eof_ = false;
  std::string got_;
};

// "HTTP/1.1 " is nine characters long, so the code stands at 9 to 11. Text that does not start so,
// an empty answer included, gives 0.
inline int status_of(const std::string& answer) { return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0; }


// The throw-away PostgreSQL server; started on first use, stopped at exit.
class PgServer {
 public:
  static PgServer& get() {
    // Built on the first call, so a run with SQLite tests alone starts no server.
    static PgServer s;
    return s;
  }
  // URL of a new, empty database.
  std::string fresh_database() {
    // A failed start is not tried again; each later call throws with the script's output.
    if (url_.empty()) throw std::runtime_error("PostgreSQL test server did not start: " + error_);
    std::string name = "t" + std::to_string(++counter_);
    auto admin = kvn_service::open_postgresql(url_);
    auto c = admin->lease();
    c->query("CREATE DATABASE " + name);
    auto at = url_.find("/postgres?");
    return url_.substr(0, at) + "/" + name + url_.substr(at + 9);
  }
  ~PgServer() {
    // dir_ is set before the server is started, so a failed start is cleaned up as well. The stop
    // comes before its files are removed.
    if (!dir_.empty()) {
      std::system(("bash " KVN_PG_TEMP " stop '" + dir_ + "'").c_str());
      std::filesystem::remove_all(dir_);
    }
  }

 private:
  PgServer() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/kvn-pg-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    // mkdtemp leaves the directory to its owner alone; the execute bits let other accounts reach a
    // path inside without listing it.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                           std::filesystem::perms::group_exec);
    std::string cmd = "bash " KVN_PG_TEMP " start '" + dir_ + "/pg' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    // Needs both a zero exit and output that begins with the URL; since error output is merged in,
    // a warning printed first counts as a failed start.
    if (rc == 0 && out.starts_with("postgresql://")) url_ = out;
    else error_ = out;
  }
  std::string dir_, url_, error_;
  std::atomic<int> counter_{0};
};

// Polls `f` until it holds or the time is up; answers whether it held.
template <typename F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    // The clock is read only after `f` has failed, so `f` runs at least once whatever the limit.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string fresh_sqlite() {
  static std::atomic<int> n{0};
  // The process id keeps test binaries running side by side apart, and the counter the calls
  // within one. The removal clears what an earlier process with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() /
             ("kvn-service-test-" + std::to_string(getpid()) + "-" + std::to_string(++n));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return "sqlite:" + (dir / "service.sqlite3").string();
}

inline std::string fresh_database(const std::string& engine) {
  return engine == "postgresql" ? PgServer::get().fresh_database() : fresh_sqlite();
}

// A small catalogue and two comps from real cards.
inline kvn_service::Catalogue test_catalogue() {
  // test_comps names cards by these ids, so change the two together. Some rows are there for their
  // gaps: a null dbf_id, a token outside the pool, a trinket with a French name only.
  return kvn_service::parse_catalogue(nlohmann::json::parse(R"J({"version":1,"cards":[
    {"card_id":"BGS_004","dbf_id":59937,"name":"Wrath Weaver","type":"minion","tier":1,"tribes":[],"pool":true},
    {"card_id":"BGS_014","dbf_id":60028,"name":"Imprisoner","type":"minion","tier":2,"tribes":["demon"],"pool":true},
    {"card_id":"BG21_029","dbf_id":74910,"name":"Icky Imp","type":"minion","tier":1,"tribes":["demon"],"pool":true},
    {"card_id":"BG20_100","dbf_id":70143,"name":"Razorfen Geomancer","type":"minion","tier":1,"tribes":["quilboar"],"pool":true},
    {"card_id":"BG21_022","dbf_id":72387,"name":"Pupbot","type":"minion","tier":1,"tribes":["mechanical"],"pool":true},
    {"card_id":"BG22_401","dbf_id":86779,"name":"Swampstriker","type":"minion","tier":1,"tribes":["murloc"],"pool":true},
    {"card_id":"BG25_520","dbf_id":null,"name":"Amalgam","type":"minion","tier":3,"tribes":["all"],"pool":true},
    {"card_id":"BG21_029t","dbf_id":null,"name":"Imp token","type":"minion","tier":1,"tribes":["demon"],"pool":false},
    {"card_id":"TB_BaconShop_HERO_KelThuzad","dbf_id":null,"name":"Kel'Thuzad","type":"hero"},
    {"card_id":"BG20_HERO_202","dbf_id":null,"name":"Vol'jin","names":{"enUS":"Vol'jin","zhCN":"沃金"},"type":"hero"},
    {"card_id":"BG27_Anomaly_100","dbf_id":103113,"name":"Anima Reserves","type":"anomaly","text":"Gain anima.",
     "names":{"enUS":"Anima Reserves","esES":"Reservas de ánima"}},
    {"card_id":"BG30_MagicItem_400","dbf_id":null,"name":"Cuddly Trinket","type":"trinket"},
    {"card_id":"BG30_MagicItem_401","dbf_id":null,"names":{"frFR":"Bibelot"},"type":"trinket"}
  ]})J"));
}

inline kvn_service::Comps test_comps() {
  // Core cards come both as plain ids and as objects with a name, and the last comp has no power
  // level.
  return kvn_service::parse_comps(nlohmann::json::parse(R"J({"comps":[
    {"slug":"demon-weaver","name":"Weaver Demons","power_level":"S","required_tribes":["demon"],
     "core_cards":["BGS_004","BGS_014",{"card_id":"BG21_029","name":"Icky Imp (tier 1)"}],
     "addon_cards":["BG21_029t"],
     "tips":[{"tip":"Buy demons.","when_to_commit":"Turn 3","author":"Mirelle"},{"tip":"Keep shields."}]},
    {"slug":"quilboar-gems","name":"Gem Quilboar","power_level":"A","required_tribes":["quilboar"],
     "core_cards":["BG20_100"]},
    {"slug":"demon-mech","name":"Demon Mechs","required_tribes":["demon","mechanical"],"core_cards":["BG21_022"]}
  ]})J"));
}

// The service in-process on a free loopback port.
class TestService {
 public:
  TestService(const std::string& db_url, kvn_service::ServiceOptions opts = {}, kvn_service::ServerLimits limits = {})
      : storage_(kvn_service::open_database(db_url)),
        catalogue_(test_catalogue()),
        comps_(test_comps()),
        ctx_(storage_, catalogue_, comps_, opts),
        svr_(limits) {
    kvn_service::install_routes(svr_, ctx_);
    // Port 0 asks for a free port, which is known before the thread starts listening.
    port_ = svr_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~TestService() {
    // Ends listen_after_bind so that the join can return; destroying a thread still joinable would
    // end the program.
    svr_.stop();
    thread_.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    return c;
  }
  int port() const { return port_; }
  std::size_t open_connections() const { return svr_.open_connections(); }
  kvn_service::Storage& storage() { return storage_; }
  // A new account with a token; answers the token.
  std::string token(const std::string& name = "test") {
    auto account = storage_.create_account(name);
    std::string t = kvn_service::random_token();
    // Storage gets the hash, while the test gets the clear token to send.
    storage_.add_token(account, kvn_service::sha256_hex(t), name);
    return t;
  }

 private:
  // Fields are built in this order: ctx_ is made from the three above it, and they outlive it and
  // the server on the way down.
  kvn_service::Storage storage_;
  kvn_service::Catalogue catalogue_;
  kvn_service::Comps comps_;
  kvn_service::ServiceContext ctx_;
  kvn_service::HttpServer svr_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kvn_test
