// The card-art proxy: fetches a card's picture from an upstream render
// service once and keeps it in memory (bounded), so overlays need not reach
// the public CDN themselves.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kvn_service {

class ArtProxy {
 public:
  // `upstream`: base URL; the picture of card X is upstream + "/" + X + ".png". Empty: none.
  explicit ArtProxy(std::string upstream, std::size_t max_bytes = 64u << 20);
  std::optional<std::string> get(const std::string& card_id);

 private:
  std::optional<std::string> fetch(const std::string& card_id);
  std::string origin_, prefix_;
  std::size_t max_bytes_, bytes_ = 0;
  std::mutex mutex_;
  std::list<std::string> order_;  // least recently used first
  std::map<std::string, std::pair<std::shared_ptr<const std::string>, std::list<std::string>::iterator>> cache_;
  std::map<std::string, std::chrono::steady_clock::time_point> missing_;  // not asked again for a while
};

}  // namespace kvn_service
