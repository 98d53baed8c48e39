/*
 * Serves the JSON API: it registers the routes, checks what comes in and passes the work to
 * storage, the answer builders and the art proxy. Statistics reads go through cached, which asks
 * AnswerCache first and may leave a stale answer to the refresher thread. Writes go through
 * write_route, which settles token, rate and size before the handler runs. A newly recorded match
 * advances the cache's generation, which makes kept answers stale without deleting them. Handlers
 * hold ServiceContext by reference, so it must outlive the server.
 */
#include "service.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <regex>

#include "art_proxy.hpp"
#include "http_server.hpp"
#include "pages.hpp"
#include "request_locale.hpp"
#include "request_log.hpp"
#include "tokens.hpp"
#include "validate.hpp"

namespace kvn_service {

using nlohmann::json;

// A token bucket for each key: a call takes one token, and tokens come back at rate_ a second up
// to burst_. A rate of zero or less switches the limit off.
bool RateLimiter::allow(const std::string& key) {
  if (rate_ <= 0) return true;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Keeps the map from growing with each new key. Only full buckets go, so no key gains tokens by
  // being forgotten.
  if (buckets_.size() > 100000) {
    // Forget buckets that have filled up again; they start full anyway.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      double secs = std::chrono::duration<double>(now - it->second.at).count();
      it = it->second.tokens + secs * rate_ >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  // try_emplace leaves an existing bucket as it is; a new one starts full and skips the refill.
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
  auto& b = it->second;
  if (!fresh) {
    double secs = std::chrono::duration<double>(now - b.at).count();
    // With rate_ 0.5 a bucket at 0.2 holds 1.7 after 3 seconds, so one call passes and 0.7 stays.
    // Fractions are kept, and a refused call takes nothing.
    b.tokens = std::min(burst_, b.tokens + secs * rate_);
    b.at = now;
  }
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

// To be read before an answer is computed and handed to put with it, so a write made meanwhile is
// noticed.
std::uint64_t AnswerCache::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Three results: a body to use as it is, a body with refresh set, which asks this caller to have
// it computed anew, or nothing, which means compute it now. A lifetime of zero turns the cache
// off.
AnswerCache::Lookup AnswerCache::get(const std::string& key) {
  if (lifetime_.count() <= 0) return {};
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  Entry& e = it->second;
  // The entry was computed before the latest clear(), however young it is.
  const bool written = e.generation != generation_;
  if (!written && now - e.at < lifetime_) return {e.body, false};
  // One caller refreshes; the others keep getting the last answer meanwhile.
  // A refresh that never came back is given up after a while.
  if (e.refreshing_since && now - *e.refreshing_since < 4 * lifetime_ + std::chrono::seconds(5)) return {e.body, false};
  // Marks this caller as the one that refreshes. With a lifetime of 10 seconds a mark counts for 4
  // * 10 + 5 = 45 seconds; after that the next caller takes over. put removes the mark with the
  // new entry.
  e.refreshing_since = now;
  if (written) return {};  // this node's own write shows at once
  return {e.body, true};
}

// Replaces the entry under this key. computed_in is the generation read before the computing
// began. At 20000 entries the whole map is dropped, a simple bound that costs no more than
// computing answers again.
void AnswerCache::put(const std::string& key, std::string body, std::uint64_t computed_in) {
  if (lifetime_.count() <= 0) return;
  std::lock_guard lock(mutex_);
  if (entries_.size() >= 20000) entries_.clear();
  // An answer computed before a local write is kept, but as stale.
  entries_[key] = Entry{std::move(body), now_(), computed_in, std::nullopt};
}

// Deletes nothing: the raised generation makes each entry count as written over, and old bodies
// still serve callers while one of them computes the new answer.
void AnswerCache::clear() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

// The later members read options, not o, which has been moved from. Members are initialised in the
// order they are declared, so options must be declared ahead of them. The limiter takes a rate per
// minute, hence the division: 6 tokens an hour become 0.1.
ServiceContext::ServiceContext(Storage& s, const Catalogue& c, const Comps& k, ServiceOptions o)
    : storage(s),
      catalogue(c),
      comps(k),
      options(std::move(o)),
      limiter(options.writes_per_minute, options.write_burst),
      minting(options.tokens_per_hour / 60.0, options.token_burst),
      answers(options.cache_ms),
      counters(s, options.cache_ms),
      art(std::make_shared<ArtProxy>(options.art_upstream, options.art_limits)) {}

namespace {

// Accepted without being named by --cors-origin.
constexpr const char* kAppOrigin = "korvane://localhost";

// dump throws on text that is not valid UTF-8; inside guarded that becomes a 500.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& reason) {
  send_json(res, status, json{{"error", reason}});
}

// The match is exact, scheme and port included. A request without an Origin is not a cross-origin
// one and gets no CORS headers.
bool origin_allowed(const ServiceContext& ctx, const std::string& origin) {
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  return std::find(ctx.options.cors_origins.begin(), ctx.options.cors_origins.end(), origin) !=
         ctx.options.cors_origins.end();
}

// Ten digits are enough for 4294967295, and any ten fit in 64 bits, so the range check sees the
// true value. from_chars takes no sign or space, and comparing `end` refuses 12x.
std::optional<std::uint32_t> parse_u32(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The account behind the Bearer token, or nothing (401).
std::optional<std::pair<std::int64_t, std::string>> bearer_account(ServiceContext& ctx, const httplib::Request& req) {
  const auto& auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  std::string token = auth.substr(7);
  if (!token_shape_ok(token)) return std::nullopt;
  // Storage knows tokens by digest only, so the lookup needs the same hash that was used when the
  // token was added.
  std::string hash = sha256_hex(token);
  auto account = ctx.storage.account_for_token(hash);
  if (!account) return std::nullopt;
  return std::make_pair(*account, hash);
}

// What both writes check before reading their bodies, from the headers
// alone, so a refused write never waits for its body. False: answered (and
// the connection is closed after the answer, its body unread).
bool write_preamble(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res, std::int64_t& account) {
  // Returns false each time, so a check can answer and leave in one statement. Closing is needed
  // because the body stays unread.
  auto refuse = [&](int status, const char* reason) {
    close_after_answer(res);
    send_error(res, status, reason);
    return false;
  };
  auto who = bearer_account(ctx, req);
  // The token comes first because the budget belongs to the account behind it; a bad token spends
  // none.
  if (!who) return refuse(401, "invalid token");
  // Per account: tokens minted for one account share its budget.
  if (!ctx.limiter.allow("account " + std::to_string(who->first))) {
    res.set_header("Retry-After", "1");
    return refuse(429, "too many writes");
  }
  // A prefix test, so application/json; charset=utf-8 passes as well.
  if (!req.get_header_value("Content-Type").starts_with("application/json")) {
    return refuse(400, "content type must be application/json");
  }
  // Catches a declared length early. A chunked body declares none and reads as 0 here;
  // read_write_body counts its bytes as they come.
  if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes) {
    return refuse(413, "body too large");
  }
  // Set only on success, so callers must not use it after false.
  account = who->first;
  return true;
}

// The body of a write that passed its preamble: false when answered (too
// large, or not sent in time).
bool read_write_body(const httplib::ContentReader& read, httplib::Response& res, std::string& body) {
  bool too_large = false;
  bool whole = read([&](const char* data, std::size_t n) {
    // Tested before the append, so the text never grows past the limit. The odd return sets the
    // flag and gives false, which stops the reading.
    if (body.size() + n > kMaxBodyBytes) return !(too_large = true);
    body.append(data, n);
    return true;
  });
  if (whole && !too_large) return true;
  close_after_answer(res);
  // The flag tells a body that was cut off here from one that did not arrive whole.
  if (too_large) send_error(res, 413, "body too large");
  else send_error(res, 408, "body not received");
  return false;
}

template <typename F>
httplib::Server::Handler guarded(F f) {
  // Turns what a handler throws into an answer. Catch clauses are tried in order, so DbError is
  // named ahead of the general one to keep its 503. The detail goes to the log, not to the client.
  return [f](const httplib::Request& req, httplib::Response& res) {
    try {
      f(req, res);
    } catch (const DbError& e) {
      note_failure(e.what());
      send_error(res, 503, "storage unavailable");
    } catch (const std::exception& e) {
      note_failure(e.what());
      send_error(res, 500, "internal error");
    }
  };
}

// A write: its handler gets the account and the body once both passed.
template <typename F>
httplib::Server::HandlerWithContentReader write_route(ServiceContext& ctx, F f) {
  return [&ctx, f](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    // Wrapped and called on the spot, so the lambda may hold `read` by reference, and an exception
    // from the checks is answered like one from the handler.
    guarded([&](const httplib::Request& req, httplib::Response& res) {
      std::int64_t account = 0;
      std::string body;
      // The order counts: the body is read only after the preamble has passed, and after a false
      // the answer is already set.
      if (!write_preamble(ctx, req, res, account) || !read_write_body(read, res, body)) return;
      f(res, account, body);
    })(req, res);
  };
}

// Used both for the cache key and by the handlers, so an answer is kept under the language it was
// written in.
std::string locale_of(const httplib::Request& req) {
  return request_locale(req.get_param_value("locale"), req.get_header_value("Accept-Language"));
}

// A statistics answer through the cache; only 200 answers are kept. `route`
// is the handler's path pattern, matched again for a background refresh.
template <typename F>
httplib::Server::Handler cached(ServiceContext& ctx, const char* route, F f) {
  return guarded([&ctx, route, f](const httplib::Request& req, httplib::Response& res) {
    // The names' language is part of the answer, whether a parameter or the
    // header asked for it; a refresh in the background asks by parameter.
    const std::string locale = locale_of(req);
    // For /api/v1/lobby?cards=A without a language the key is the path, locale:enUS and cards=A, a
    // line each. Parameters are held sorted by name, so their order in the query makes no second
    // entry for different names.
    std::string key = req.path + "\nlocale:" + locale;
    for (const auto& [k, v] : req.params) key += "\n" + k + "=" + v;
    // Taken before the computing below. If a match is recorded meanwhile, put stores the answer
    // under the old number and the next get sees it as stale.
    const auto generation = ctx.answers.generation();
    auto hit = ctx.answers.get(key);
    if (hit.body) {
      res.set_content(*hit.body, "application/json");
      if (hit.refresh) {
        // Path and parameters are copied because the request is gone when the job runs. If the
        // queue is full, the job is dropped and get offers the refresh again once its mark has run
        // out.
        ctx.refresher.post([&ctx, route, f, key, locale, path = req.path, params = req.params] {
          // Carries only path, parameters and matches, so a handler used with cached must not
          // depend on headers or the client's address beyond what locale_of reads.
          httplib::Request again;
          again.path = path;
          again.params = params;
          // Parameters may repeat a name, so the old locale has to go before the settled one is
          // added.
          again.params.erase("locale");
          again.params.emplace("locale", locale);
          // The matches point into the string they were made from, so it must be again.path, which
          // lives as long as they do.
          std::regex_match(again.path, again.matches, std::regex(route));
          httplib::Response out;
          const auto computed_in = ctx.answers.generation();
          f(again, out);
          // -1 is the library's status before a handler sets one and goes out as 200. Another
          // status leaves the old entry in place.
          if (out.status == 200 || out.status == -1) ctx.answers.put(key, out.body, computed_in);
        });
      }
      return;
    }
    // If this throws, guarded answers and nothing is kept.
    f(req, res);
    if (res.status == 200 || res.status == -1) ctx.answers.put(key, res.body, generation);
  });
}

std::variant<std::vector<std::string>, BadRequest> cards_param(const httplib::Request& req, std::size_t max) {
  return parse_card_list(req.get_param_value("cards"), max);
}

}  // namespace

void install_routes(httplib::Server& svr, ServiceContext& ctx) {
  // Throws when the access log cannot be opened, before a route exists.
  install_request_log(svr, ctx.options.access_log);

  // CORS on every answer, including errors, so a page sees the real status.
  svr.set_post_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto& origin = req.get_header_value("Origin");
    if (req.path.starts_with("/api/") && origin_allowed(ctx, origin)) {
      res.set_header("Access-Control-Allow-Origin", origin);
      // Tells shared caches that the answer differs by Origin, so one site's copy is not given to
      // another.
      res.set_header("Vary", "Origin");
    }
    // Runs after the handler, so an answer that chose its own caching, as card art does, keeps it.
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
  });

  svr.Options(R"(/api/.*)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    // An origin not allowed gets a bare 204; without the headers the browser itself refuses the
    // real request.
    if (!origin_allowed(ctx, req.get_header_value("Origin"))) return;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
  });

  svr.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });

  // A read that changes nothing and needs a known token: the overlay asks it
  // before it keeps a token typed in, so a mistyped one never replaces a good one.
  svr.Get("/api/v1/token", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!bearer_account(ctx, req)) return send_error(res, 401, "invalid token");
    res.set_content(R"({"ok":true})", "application/json");
  }));

  svr.Get("/api/v1/lobby", cached(ctx, "/api/v1/lobby", [&ctx](const httplib::Request& req, httplib::Response& res) {
            auto cards = cards_param(req, kMaxCards);
            if (auto* bad = std::get_if<BadRequest>(&cards)) return send_error(res, 400, bad->reason);
            std::string hero = req.get_param_value("hero_card");
            // An empty hero_card means no hero was picked and passes; only a malformed one is
            // refused.
            if (!hero.empty() && !card_id_ok(hero)) return send_error(res, 400, "bad hero_card");
            std::optional<std::uint32_t> anomaly;
            // A missing anomaly is fine, but one that is given and unreadable is an error and not
            // taken as none.
            if (req.has_param("anomaly_dbf")) {
              anomaly = parse_u32(req.get_param_value("anomaly_dbf"));
              if (!anomaly) return send_error(res, 400, "bad anomaly_dbf");
            }
            send_json(res, 200, lobby_answer(ctx, std::get<0>(cards), hero, anomaly, locale_of(req)));
          }));

  svr.Get("/api/v1/hero_picks", cached(ctx, "/api/v1/hero_picks", [&ctx](const httplib::Request& req, httplib::Response& res) {
            // The limit here is 16 cards, not the kMaxCards of the lobby route.
            auto cards = cards_param(req, 16);
            if (auto* bad = std::get_if<BadRequest>(&cards)) return send_error(res, 400, bad->reason);
            send_json(res, 200, hero_picks_answer(ctx, std::get<0>(cards), locale_of(req)));
          }));

  svr.Get("/api/v1/trinket_picks", cached(ctx, "/api/v1/trinket_picks", [&ctx](const httplib::Request& req, httplib::Response& res) {
            auto cards = cards_param(req, 16);
            if (auto* bad = std::get_if<BadRequest>(&cards)) return send_error(res, 400, bad->reason);
            send_json(res, 200, trinket_picks_answer(ctx, std::get<0>(cards), locale_of(req)));
          }));

  // The pattern is given twice and both must be the same, since a background refresh matches the
  // path against the second. It lets slashes through, so slug_ok decides what counts as a slug.
  svr.Get(R"(/api/v1/comps/(.*))", cached(ctx, R"(/api/v1/comps/(.*))", [&ctx](const httplib::Request& req, httplib::Response& res) {
            std::string slug = req.matches[1];
            if (!slug_ok(slug)) return send_error(res, 404, "no such comp");
            auto answer = comp_answer(ctx, slug, locale_of(req));
            if (!answer) return send_error(res, 404, "no such comp");
            send_json(res, 200, *answer);
          }));

  svr.Get(R"(/api/v1/cards/([^/]*)/stats)", cached(ctx, R"(/api/v1/cards/([^/]*)/stats)", [&ctx](const httplib::Request& req, httplib::Response& res) {
            auto dbf = parse_u32(req.matches[1]);
            // The segment may be empty or hold letters; parse_u32 refuses both, and the answer is
            // 404 as for an unknown card.
            if (!dbf) return send_error(res, 404, "no such card");
            send_json(res, 200, card_stats_answer(ctx, *dbf));
          }));

  svr.Get(R"(/api/v1/card_art/(.*))", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            std::string id = req.matches[1];
            if (!card_id_ok(id)) return send_error(res, 404, "no such card");
            // The id is checked before this call, so a malformed one never reaches the proxy.
            auto art = ctx.art->get(id);
            if (art.outcome == ArtProxy::Outcome::missing) return send_error(res, 404, "no card art");
            if (art.outcome == ArtProxy::Outcome::pending) {
              // The upstream is slow: the fetch goes on without this request.
              note_failure("card art upstream slow, fetch still going on");
              res.set_header("Retry-After", "2");
              return send_error(res, 503, "card art not fetched yet");
            }
            // Lets browsers and proxies keep the picture for a day; without it the post-routing
            // handler would set no-store.
            res.set_header("Cache-Control", "public, max-age=86400");
            res.set_content(*art.png, "image/png");
          }));

  svr.Post("/api/v1/lobby/state", write_route(ctx, [&ctx](httplib::Response& res, std::int64_t account,
                                                         const std::string& text) {
             auto parsed = parse_lobby_state(text);
             if (auto* bad = std::get_if<BadRequest>(&parsed)) return send_error(res, 400, bad->reason);
             const auto& s = std::get<LobbyStateBody>(parsed);
             // Stores what the parser accepted, not the client's own text. The live lobby page
             // reads these three keys, so a change here needs one there.
             json body = {{"cards", s.cards},
                          {"hero_card", s.hero_card},
                          {"anomaly_dbf", s.anomaly_dbf ? json(*s.anomaly_dbf) : json(nullptr)}};
             ctx.storage.put_lobby(account, body.dump());
             res.status = 204;
           }));

  svr.Post("/api/v1/matches", write_route(ctx, [&ctx](httplib::Response& res, std::int64_t account,
                                                      const std::string& text) {
             auto parsed = parse_match(text);
             if (auto* bad = std::get_if<BadRequest>(&parsed)) return send_error(res, 400, bad->reason);
             auto m = std::get<MatchRecord>(std::move(parsed));
             // Set from the token after parsing, so a report is always booked to the account that
             // sent it.
             m.account_id = account;
             m.source = "report";
             bool added = ctx.storage.record_match(m);
             // A repeat changes no rows, so kept answers stay valid and are not computed again for
             // it.
             if (added) {
               // Rows first: an answer computed anew must not read old rows.
               ctx.counters.invalidate();
               ctx.answers.clear();
             }
             // A repeat (a log read again from its start) is accepted and not counted twice.
             send_json(res, added ? 201 : 200, json{{"recorded", added}});
           }));

  // Has to stand before the catch-all routes: the first pattern that matches wins, and the page's
  // token form is a POST too.
  install_pages(svr, ctx);

  // Bodies sent anywhere else are never read: the answer goes out at once.
  auto unknown = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    // The body stays unread, so the connection cannot carry another request.
    close_after_answer(res);
    send_error(res, 404, "not found");
  };
  svr.Post(".*", unknown);
  svr.Put(".*", unknown);
  svr.Patch(".*", unknown);
  svr.Delete(".*", unknown);

  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An answer that already has a body, such as a page or an error with its own reason, is left
    // alone.
    if (res.body.empty()) send_error(res, res.status, res.status == 404 ? "not found" : "request failed");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

}  // namespace kvn_service
