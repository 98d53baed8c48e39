#include "art_proxy.hpp"

#include <httplib.h>

namespace kvn_service {

ArtProxy::ArtProxy(std::string upstream, std::size_t max_bytes) : max_bytes_(max_bytes) {
  while (!upstream.empty() && upstream.back() == '/') upstream.pop_back();
  auto scheme = upstream.find("://");
  if (scheme == std::string::npos) return;
  auto path = upstream.find('/', scheme + 3);
  origin_ = upstream.substr(0, path);
  prefix_ = path == std::string::npos ? "" : upstream.substr(path);
}

std::optional<std::string> ArtProxy::get(const std::string& card_id) {
  if (origin_.empty()) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(card_id); it != cache_.end()) {
      order_.splice(order_.end(), order_, it->second.second);
      return *it->second.first;
    }
    if (auto it = missing_.find(card_id); it != missing_.end()) {
      if (now - it->second < std::chrono::minutes(5)) return std::nullopt;
      missing_.erase(it);
    }
  }
  auto png = fetch(card_id);
  std::lock_guard lock(mutex_);
  if (!png) {
    if (missing_.size() > 10000) missing_.clear();
    missing_[card_id] = now;
    return std::nullopt;
  }
  if (!cache_.count(card_id)) {
    auto pos = order_.insert(order_.end(), card_id);
    cache_.emplace(card_id, std::make_pair(std::make_shared<const std::string>(*png), pos));
    bytes_ += png->size();
    while (bytes_ > max_bytes_ && !order_.empty()) {
      auto victim = cache_.find(order_.front());
      bytes_ -= victim->second.first->size();
      cache_.erase(victim);
      order_.pop_front();
    }
  }
  return png;
}

std::optional<std::string> ArtProxy::fetch(const std::string& card_id) {
  httplib::Client client(origin_);
  client.set_connection_timeout(3);
  client.set_read_timeout(5);
  client.set_follow_location(true);
  auto res = client.Get(prefix_ + "/" + card_id + ".png");
  if (!res || res->status != 200 || res->body.size() < 8 || res->body.size() > (4u << 20)) return std::nullopt;
  // Only PNG pictures pass through.
  if (res->body.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  return res->body;
}

}  // namespace kvn_service
