// The card-art proxy: fetches a card's picture from an upstream render
// service once and keeps it in memory (bounded), so overlays need not reach
// the public CDN themselves. Fetches run on the proxy's own few threads, each
// within a time budget; a request waits for one only briefly, and only a few
// requests wait at once, so a slow upstream never takes the API's workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Client;
}

namespace kvn_service {

struct ArtProxyLimits {
  int fetchers = 4;                                    // threads fetching from the upstream
  std::size_t max_queued = 64;                         // cards waiting for a fetcher
  std::size_t max_waiting = 8;                         // requests waiting for a fetch at once
  std::chrono::milliseconds wait{2000};                // how long a request waits for its fetch
  std::chrono::milliseconds budget{10000};             // a whole fetch, redirects included
  std::size_t max_bytes = 64u << 20;                   // pictures kept
};

class ArtProxy {
 public:
  // `upstream`: base URL; the picture of card X is upstream + "/" + X + ".png". Empty: none.
  explicit ArtProxy(std::string upstream, ArtProxyLimits limits = {});
  ~ArtProxy();
  ArtProxy(const ArtProxy&) = delete;
  ArtProxy& operator=(const ArtProxy&) = delete;

  enum class Outcome { picture, missing, pending };
  struct Answer {
    Outcome outcome;
    std::shared_ptr<const std::string> png;
  };
  Answer get(const std::string& card_id);

 private:
  struct Fetch;
  void fetcher();
  void watchdog();
  std::optional<std::string> fetch(const std::string& card_id);
  void finish(const std::string& card_id, std::optional<std::string> png);

  std::string origin_, prefix_;
  ArtProxyLimits limits_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  bool stopping_ = false;
  std::size_t waiting_ = 0;
  std::deque<std::string> queue_;
  std::map<std::string, std::shared_ptr<Fetch>> in_flight_;
  std::size_t bytes_ = 0;
  std::list<std::string> order_;  // least recently used first
  std::map<std::string, std::pair<std::shared_ptr<const std::string>, std::list<std::string>::iterator>> cache_;
  std::map<std::string, std::chrono::steady_clock::time_point> missing_;  // not asked again for a while
  // Fetches under way, stopped by the watchdog past their budget.
  std::map<httplib::Client*, std::chrono::steady_clock::time_point> running_;
  std::vector<std::thread> threads_;
};

}  // namespace kvn_service
