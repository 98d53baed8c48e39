// The HTTP service: statistics reads, the two writes, the card-art proxy, the
// account and live-lobby pages, CORS.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "art_proxy.hpp"
#include "catalogue.hpp"
#include "counter_cache.hpp"
#include "refresher.hpp"
#include "storage.hpp"

namespace httplib {
class Server;
}

namespace kvn_service {

struct ServiceOptions {
  int min_games = 1;
  bool public_accounts = false;
  std::vector<std::string> cors_origins;  // besides korvane://localhost
  double writes_per_minute = 120;         // per token; 0 = no limit
  double write_burst = 60;
  int cache_ms = 1000;  // statistics answers kept this long (0: none); a local write clears them
  std::string art_upstream;  // e.g. https://art.example/v1/render/latest/enUS/256x; empty: no proxy
  ArtProxyLimits art_limits;
  std::vector<std::string> server_names;  // names the account pages answer under, besides localhost and the address
  double tokens_per_hour = 20;            // account-page tokens per client address and per session
  double token_burst = 10;
  std::string access_log;  // a file getting one line per request; empty: none
};

// Token buckets per key, refilled continuously.
class RateLimiter {
 public:
  RateLimiter(double per_minute, double burst) : rate_(per_minute / 60.0), burst_(burst) {}
  bool allow(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  double rate_, burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// Statistics answers for a short time, by request target. Another node's
// writes show within twice the lifetime (answers are computed from counter
// rows kept as long); this node's at once: a local write makes every kept answer stale, and the next request for
// it computes it anew while requests arriving meanwhile still get the last one.
// An answer that is only old is given as it is while it is computed again in
// the background, so no request waits on the database for a refresh.
class AnswerCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now` tells the time; tests hand in their own clock.
  explicit AnswerCache(int lifetime_ms, Clock now = std::chrono::steady_clock::now)
      : lifetime_(std::chrono::milliseconds(lifetime_ms)), now_(std::move(now)) {}
  struct Lookup {
    std::optional<std::string> body;  // none: compute it now
    bool refresh = false;             // the body is old: compute it again in the background
  };
  // Read before computing an answer, and handed to put with it.
  std::uint64_t generation();
  Lookup get(const std::string& key);
  void put(const std::string& key, std::string body, std::uint64_t computed_in);
  void clear();

 private:
  struct Entry {
    std::string body;
    std::chrono::steady_clock::time_point at;
    std::uint64_t generation = 0;
    std::optional<std::chrono::steady_clock::time_point> refreshing_since;
  };
  std::chrono::milliseconds lifetime_;
  Clock now_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

struct ServiceContext {
  Storage& storage;
  const Catalogue& catalogue;
  const Comps& comps;
  ServiceOptions options;
  RateLimiter limiter;  // writes, per account
  RateLimiter minting;  // account-page tokens
  AnswerCache answers;
  CounterCache counters;
  std::shared_ptr<ArtProxy> art;
  // Last, so it stops (and no refresh runs) before the rest goes away.
  Refresher refresher;

  ServiceContext(Storage& s, const Catalogue& c, const Comps& k, ServiceOptions o);
};

// Throws when the access log cannot be opened.
void install_routes(httplib::Server& server, ServiceContext& ctx);

// The answers, apart from HTTP (the pages and tests use them). Card names are
// in `locale` where the catalogue has them, else in English, else the card id.
nlohmann::json lobby_answer(ServiceContext& ctx, const std::vector<std::string>& cards, const std::string& hero,
                            std::optional<std::uint32_t> anomaly, const std::string& locale = "enUS");
nlohmann::json hero_picks_answer(ServiceContext& ctx, const std::vector<std::string>& heroes,
                                 const std::string& locale = "enUS");
nlohmann::json trinket_picks_answer(ServiceContext& ctx, const std::vector<std::string>& trinkets,
                                    const std::string& locale = "enUS");
std::optional<nlohmann::json> comp_answer(ServiceContext& ctx, const std::string& slug,
                                          const std::string& locale = "enUS");
nlohmann::json card_stats_answer(ServiceContext& ctx, std::uint32_t dbf);

std::string html_escape(const std::string& s);

}  // namespace kvn_service
