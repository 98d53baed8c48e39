#include "kvn_overlay/card_art.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/file_replace.hpp"

namespace kvn {

namespace {

constexpr std::size_t kBodyCap = 8'000'000;
constexpr std::size_t kMinBody = 2000;
constexpr long kTimeoutMs = 15'000;
constexpr unsigned kWorkers = 4;
constexpr long kMaxRedirects = 3;

// Fixed pool of download threads, kept as managed state. Threads are detached
// and share the queue with the pool, so dropping the pool just tells them to
// finish.
class CardArtPool {
 public:
  explicit CardArtPool(unsigned n) : shared_(std::make_shared<Shared>()) {
    for (unsigned i = 0; i < n; ++i) std::thread(run, shared_).detach();
  }
  ~CardArtPool() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
    }
    shared_->cv.notify_all();
  }
  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->tasks.push_back(std::move(task));
    }
    shared_->cv.notify_one();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
  };
  static void run(std::shared_ptr<Shared> s) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(s->mutex);
        s->cv.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
        if (s->stop) return;
        task = std::move(s->tasks.front());
        s->tasks.pop_front();
      }
      task();
    }
  }
  std::shared_ptr<Shared> shared_;
};

std::shared_ptr<CardArtPool> pool_of(App& app) {
  if (auto p = app.try_state<CardArtPool>()) return p;
  app.manage(std::make_shared<CardArtPool>(kWorkers));
  return app.try_state<CardArtPool>();
}

struct Body {
  std::string data;
  bool over_cap = false;
};

size_t on_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * nmemb;
  if (body->data.size() + n > kBodyCap) {
    body->over_cap = true;
    return 0;  // stop reading here
  }
  body->data.append(ptr, n);
  return n;
}

std::string valid_utf8(const std::string& s) {
  return kvn_shell::Json::parse(kvn_shell::Json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

// Whole or not at all: a picture being read is never half written.
std::optional<std::string> store_file(const std::filesystem::path& file, const std::string& bytes) {
  if (const int err = replace_file_atomically(file, bytes, 0644)) return std::strerror(err);
  return std::nullopt;
}

}  // namespace

std::string sanitize_card_id(std::string_view card_id) {
  std::string out;
  for (char c : card_id)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      out.push_back(c);
  return out;
}

std::optional<std::string> fetch_bytes(const std::string& url, const FetchOptions& options) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  Body body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  // The proxy URL comes from the web document: never let it read local files
  // or speak other protocols. A redirect may only lead to https (so never
  // from https down to http), and only a few times.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  // A body cut at the cap would be a broken picture kept forever: a miss.
  if (body.over_cap || body.data.size() < kMinBody) return std::nullopt;
  return std::move(body.data);
}

std::optional<CardArt> fetch_card_art(const WebOrigins& origins, const std::string& sid, std::uint32_t dbf_id,
                                      const std::optional<std::string>& proxy_url) {
  if (proxy_url) {
    if (auto b = fetch_bytes(*proxy_url)) return CardArt{std::move(*b), true};
  }
  if (auto b = fetch_bytes(origins.card_image_base + "/api/v1/cards/" + std::to_string(dbf_id) + "/image"))
    return CardArt{std::move(*b), true};
  if (auto b = fetch_bytes(origins.render_cdn_base + "/render/latest/enUS/256x/" + sid + ".png"))
    return CardArt{std::move(*b), true};
  if (auto b = fetch_bytes(origins.render_cdn_base + "/orig/" + sid + ".png")) return CardArt{std::move(*b), false};
  return std::nullopt;
}

void card_art_path(App& app, std::string card_id, std::uint32_t dbf_id, std::optional<std::string> proxy_url,
                   std::function<void(bool ok, std::string text)> done) {
  std::string sid = sanitize_card_id(card_id);
  if (sid.empty()) return done(false, "invalid card id");
  auto root = app.cache_dir();
  if (!root) return done(false, root.error());
  const std::filesystem::path dir = std::filesystem::absolute(*root) / "card-art";
  const auto file = dir / (sid + ".png");
  std::string answer;
  try {
    answer = valid_utf8(file.string());
  } catch (const std::exception& e) {
    return done(false, e.what());
  }
  // A cache hit (any entry whose metadata reads) costs this one query and
  // never waits behind downloads in the queue.
  std::error_code hit;
  (void)std::filesystem::status(file, hit);
  if (!hit) return done(true, answer);
  const WebOrigins origins = web_origins();
  pool_of(app)->submit([=, done = std::move(done)] {
    try {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return done(false, ec.message());
      (void)std::filesystem::status(file, ec);
      if (!ec) return done(true, answer);  // stored meanwhile by an earlier request
      auto art = fetch_card_art(origins, sid, dbf_id, proxy_url);
      if (!art) return done(false, "card art unavailable");
      if (!art->framed) return done(false, "no framed art");
      if (auto err = store_file(file, art->bytes)) return done(false, *err);
      done(true, answer);
    } catch (const std::exception& e) {
      done(false, e.what());
    }
  });
}

}  // namespace kvn
