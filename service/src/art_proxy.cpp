/*
 * Serves card pictures from memory and fetches those it lacks on background threads. get() answers
 * from the cache or the list of recent failures, or else queues the card and waits briefly; a
 * fetcher thread takes it from the queue, downloads it with fetch() and hands the result to
 * finish(), which stores it and wakes the waiters. A watchdog thread breaks off downloads that run
 * past their deadline. Queue, caches and running clients share one mutex, which is not held during
 * a download.
 */
#include "art_proxy.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include "addresses.hpp"
#include "log.hpp"

namespace kvn_service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPicture = 4u << 20;
constexpr int kMaxRedirects = 3;

struct Url {
  std::string origin, host, path;  // origin: scheme://host[:port]
};

// An absolute http(s) URL, or a path on `base`'s origin.
std::optional<Url> resolve_location(const std::string& location, const Url& base) {
  // A location starting with "//" names another host, so it is not taken for a path; having no
  // http or https scheme, it is refused below.
  if (location.starts_with("/") && !location.starts_with("//")) return Url{base.origin, base.host, location};
  auto scheme = location.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  std::string s = location.substr(0, scheme);
  if (s != "http" && s != "https") return std::nullopt;
  auto path_at = location.find_first_of("/?#", scheme + 3);
  std::string authority = location.substr(scheme + 3, path_at == std::string::npos ? std::string::npos : path_at - scheme - 3);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority;
  // An IPv6 host stands in brackets because it contains colons itself: "[::1]:8080" gives "::1",
  // and "example.org:8080" gives "example.org".
  if (host.front() == '[') host = host.substr(1, host.find(']') - 1);
  else host = host.substr(0, host.find(':'));
  std::string path = path_at == std::string::npos ? "/" : location.substr(path_at);
  // A query may follow the host directly: "?x=1" becomes "/?x=1".
  if (!path.starts_with("/")) path = "/" + path;
  return Url{s + "://" + authority, host, path};
}

// The addresses a redirect's host names, when every one is public; the
// connection then goes to the first, so the name cannot be rebound between
// this check and the connect.
std::optional<std::string> public_address_of(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<std::string> first;
  bool all_public = true;
  for (auto* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST] = "";
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    // One address that is not public refuses the whole host, even if others are public.
    if (!public_address(text)) all_public = false;
    if (!first) first = text;
  }
  freeaddrinfo(found);
  if (!all_public) return std::nullopt;
  return first;
}

}  // namespace

// The result of one download, shared by the requests waiting for the same card. Its fields are
// read and written under mutex_.
struct ArtProxy::Fetch {
  bool done = false;
  std::optional<std::string> png;
};

ArtProxy::ArtProxy(std::string upstream, ArtProxyLimits limits) : limits_(limits) {
  while (!upstream.empty() && upstream.back() == '/') upstream.pop_back();
  auto scheme = upstream.find("://");
  if (scheme == std::string::npos) return;
  auto path = upstream.find('/', scheme + 3);
  origin_ = upstream.substr(0, path);
  prefix_ = path == std::string::npos ? "" : upstream.substr(path);
  for (int i = 0; i < std::max(1, limits_.fetchers); ++i) threads_.emplace_back([this] { fetcher(); });
  threads_.emplace_back([this] { watchdog(); });
}

// Stopping the running clients ends downloads that would otherwise hold up join(). Since fetch()
// tests stopping_ under the same lock before it registers a client, none can start unnoticed after
// this. The threads must end before the members they use are destroyed.
ArtProxy::~ArtProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [client, deadline] : running_) client->stop();
  }
  work_.notify_all();
  done_.notify_all();
  for (auto& t : threads_) t.join();
}

ArtProxy::Answer ArtProxy::get(const std::string& card_id) {
  if (origin_.empty()) return {Outcome::missing, nullptr};
  const auto now = Clock::now();
  std::unique_lock lock(mutex_);
  if (auto it = cache_.find(card_id); it != cache_.end()) {
    // Marks the picture as most recently used; splice keeps the iterator stored in the cache entry
    // valid.
    order_.splice(order_.end(), order_, it->second.second);
    return {Outcome::picture, it->second.first};
  }
  // A card that failed within the last five minutes is answered without asking the upstream; after
  // that the entry goes and the card is tried again.
  if (auto it = missing_.find(card_id); it != missing_.end()) {
    if (now - it->second < std::chrono::minutes(5)) return {Outcome::missing, nullptr};
    missing_.erase(it);
  }
  auto it = in_flight_.find(card_id);
  if (it == in_flight_.end()) {
    // With a full queue nothing is recorded, so a later request for the card simply tries again.
    if (queue_.size() >= limits_.max_queued) return {Outcome::pending, nullptr};
    it = in_flight_.emplace(card_id, std::make_shared<Fetch>()).first;
    queue_.push_back(card_id);
    work_.notify_one();
  }
  // Tested after queueing on purpose of order: the download goes ahead even if this request may
  // not wait, and a later one can find its result.
  if (waiting_ >= limits_.max_waiting) return {Outcome::pending, nullptr};
  auto fetch = it->second;
  ++waiting_;
  // done_ is notified for any finished card, so the condition looks at this request's own fetch.
  done_.wait_for(lock, limits_.wait, [&] { return fetch->done || stopping_; });
  --waiting_;
  if (!fetch->done) return {Outcome::pending, nullptr};
  if (!fetch->png) return {Outcome::missing, nullptr};
  return {Outcome::picture, std::make_shared<const std::string>(*fetch->png)};
}

void ArtProxy::fetcher() {
  for (;;) {
    std::string card_id;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      card_id = std::move(queue_.front());
      queue_.pop_front();
    }
    finish(card_id, fetch(card_id));
  }
}

// Waits on done_ for up to 200 ms at a time, so a download may overrun its deadline by about that
// much before it is stopped.
void ArtProxy::watchdog() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    done_.wait_for(lock, std::chrono::milliseconds(200));
    const auto now = Clock::now();
    for (auto& [client, deadline] : running_) {
      if (now > deadline) client->stop();
    }
  }
}

// Publishes a result, empty for a failure. Waiters hold their own pointer to the Fetch, so it can
// leave in_flight_ at once; the next request then goes by cache_ or missing_.
void ArtProxy::finish(const std::string& card_id, std::optional<std::string> png) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = in_flight_.find(card_id); it != in_flight_.end()) {
      it->second->done = true;
      it->second->png = png;
      in_flight_.erase(it);
    }
    if (!png) {
      if (missing_.size() > 10000) missing_.clear();
      missing_[card_id] = Clock::now();
    } else if (!cache_.count(card_id)) {
      auto pos = order_.insert(order_.end(), card_id);
      cache_.emplace(card_id, std::make_pair(std::make_shared<const std::string>(std::move(*png)), pos));
      bytes_ += cache_[card_id].first->size();
      // Drops the least recently used pictures until the total fits. A picture larger than the
      // whole limit ends up dropping itself, yet its waiters still get it from their Fetch.
      while (bytes_ > limits_.max_bytes && !order_.empty()) {
        auto victim = cache_.find(order_.front());
        bytes_ -= victim->second.first->size();
        cache_.erase(victim);
        order_.pop_front();
      }
    }
  }
  done_.notify_all();
}

// Follows redirects by hand, because each new origin has to be checked before connecting. The
// deadline covers all hops together, and the loop allows four requests: the first and three
// redirects.
std::optional<std::string> ArtProxy::fetch(const std::string& card_id) {
  const auto deadline = Clock::now() + limits_.budget;
  const Url upstream{origin_, "", prefix_ + "/" + card_id + ".png"};
  Url at = upstream;
  std::optional<std::string> pinned;  // the checked address of a redirect's host
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    httplib::Client client(at.origin);
    if (pinned) client.set_hostname_addr_map({{at.host, *pinned}});
    client.set_connection_timeout(3);
    client.set_read_timeout(5);
    client.set_follow_location(false);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return std::nullopt;
      running_[&client] = deadline;
    }
    std::string body;
    auto res = client.Get(at.path, [&](const char* data, std::size_t n) {
      // Returning false aborts the download, which leaves `res` empty, so an oversized picture
      // counts as a failure.
      if (body.size() + n > kMaxPicture) return false;
      body.append(data, n);
      return Clock::now() < deadline;
    });
    {
      // The client is destroyed at the end of this pass, so its pointer must leave running_ before
      // the watchdog or destructor could use it.
      std::lock_guard lock(mutex_);
      running_.erase(&client);
    }
    if (!res) return std::nullopt;
    if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
      auto next = resolve_location(res->get_header_value("Location"), at);
      if (!next) return std::nullopt;
      pinned.reset();
      // Redirects within the upstream's own origin skip the address check, so an upstream on a
      // private network can still redirect to itself.
      if (next->origin != upstream.origin) {
        pinned = public_address_of(next->host);
        if (!pinned) {
          log_line("card art: not following a redirect of the upstream to " + next->origin +
                   " (not a public address)");
          return std::nullopt;
        }
      }
      at = *next;
      continue;
    }
    if (res->status != 200 || body.size() < 8) return std::nullopt;
    // Only PNG pictures pass through.
    if (body.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

}  // namespace kvn_service
