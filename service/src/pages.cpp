/*
 * Builds the HTML pages for the browser: a start page, an account page that mints overlay tokens
 * and a view of the last lobby pushed. install_pages registers the handlers, which share
 * ServiceContext by reference. Those for accounts and lobbies check the Host name through
 * misdirected first, and the account ones then ask accounts_open. Minting ties a browser to an
 * account by a page key in a cookie; page_account turns that cookie back into the account, so the
 * lobby page can find what was pushed under its tokens. Storage is given digests of keys and
 * tokens, not their text.
 */
#include "pages.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "addresses.hpp"
#include "http_server.hpp"
#include "request_log.hpp"
#include "service.hpp"
#include "tokens.hpp"

namespace kvn_service {

using nlohmann::json;

// Works character by character, so an ampersand it has written is not escaped again. Quotes are
// replaced too, which lets the result stand inside an attribute such as the href of the connect
// link.
std::string html_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Set when /account/token makes an account, read back by page_account.
constexpr const char* kCookie = "kvn_page";

// Escapes the title in both places but puts body and head in as they are, so callers must run
// html_escape over each name, id or token they build in.
std::string page(const std::string& title, const std::string& body, const std::string& head = "") {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width\"><title>" +
         html_escape(title) + "</title>" + head +
         "<style>body{font-family:system-ui,sans-serif;background:#16181d;color:#e4e4ea;max-width:46rem;margin:2rem "
         "auto;padding:0 1rem}a{color:#f0b44c}code,textarea{font-family:ui-monospace,monospace;font-size:.95rem}"
         "textarea{width:100%;background:#0e0f12;color:#e4e4ea;border:1px solid #444;padding:.5rem}"
         "button,.button{background:#f0b44c;color:#16181d;border:0;padding:.6rem 1rem;font-weight:600;"
         "border-radius:4px;text-decoration:none;cursor:pointer;display:inline-block}li{margin:.2rem 0}"
         ".muted{color:#9a9aa6}</style></head><body><h1>" +
         html_escape(title) + "</h1>" + body + "</body></html>";
}

void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // No script can run on these pages. Inline styles stay allowed because page() writes its style
  // sheet into the head, and form-action permits the token form to post here.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  // No other site can show the page in a frame and draw a click onto its button.
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_content(html, "text/html; charset=utf-8");
}

// A request from this machine, not relayed by a proxy.
bool loopback(const httplib::Request& req) {
  // A proxy on this machine connects from a loopback address as well, so its forwarding headers
  // are what tells a relayed request from a local one.
  if (req.has_header("X-Forwarded-For") || req.has_header("Forwarded") || req.has_header("X-Real-IP")) return false;
  const auto& a = req.remote_addr;
  // Covers the whole 127 range and the form an IPv4 client has on an IPv6 socket.
  return a == "127.0.0.1" || a == "::1" || a == "::ffff:127.0.0.1" || a.starts_with("127.");
}

// The name the browser used for the service (Host without its port, lower
// case, without a final dot).
std::string host_name(std::string host) {
  if (host.starts_with("[")) {
    // For [::1]:8470 the bracket is found at 4, so three characters from 1 on give ::1. Without a
    // closing bracket the name is empty, which served_name refuses.
    auto end = host.find(']');
    host = end == std::string::npos ? "" : host.substr(1, end - 1);
  } else {
    // Without a colon find gives npos and the whole host is kept.
    host = host.substr(0, host.find(':'));
  }
  for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (host.ends_with(".")) host.pop_back();
  return host;
}

// Pages with an account in them answer only under a name this service is
// served by: a page of another site whose name was pointed at this service
// (DNS rebinding) would otherwise be its own origin and read them.
bool served_name(const ServiceContext& ctx, const httplib::Request& req) {
  const std::string name = host_name(req.get_header_value("Host"));
  if (name.empty()) return false;
  // These need no --server-name. A rebound page sends its own site's name as Host, so it matches
  // neither the loopback names nor the address the connection came in on.
  if (name == "localhost" || name == "127.0.0.1" || name == "::1" || name == req.local_addr) return true;
  // A plain comparison is enough, as main.cpp put the configured names through lower_name.
  return std::find(ctx.options.server_names.begin(), ctx.options.server_names.end(), name) !=
         ctx.options.server_names.end();
}

// True means the 421 page has been sent and the handler must return at once.
bool misdirected(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const char* title) {
  if (served_name(ctx, req)) return false;
  send_page(res, 421, page(title, "<p>This service is not served under that name.</p>"));
  return true;
}

// Who may use the account page: everyone with --public-accounts, else just requests from this
// machine.
bool accounts_open(const ServiceContext& ctx, const httplib::Request& req) {
  return ctx.options.public_accounts || loopback(req);
}

// Walks the Cookie header part by part, drops the spaces after each semicolon and returns the
// first match. For a=1; kvn_page=K it skips a=1 and gives K. A missing cookie and an empty one
// both give an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  std::string cookies = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < cookies.size()) {
    auto end = cookies.find(';', at);
    std::string part = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
    // The equals sign belongs to the comparison, else kvn_page2 would match kvn_page.
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// Nothing comes back for a missing cookie, a key of the wrong shape or one the storage does not
// know. The shape check spares the database a lookup for the first two.
std::optional<std::int64_t> page_account(ServiceContext& ctx, const httplib::Request& req) {
  std::string key = cookie_value(req, kCookie);
  if (!token_shape_ok(key)) return std::nullopt;
  return ctx.storage.account_for_page_key(sha256_hex(key));
}

// A form post from another site would carry that site's Origin.
bool same_origin(const httplib::Request& req) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return true;
  std::string host = req.get_header_value("Host");
  // Both schemes count, since TLS may end at a proxy in front. Host keeps its port here, so
  // another port on the same machine is another origin.
  return origin == "http://" + host || origin == "https://" + host;
}

}  // namespace

void install_pages(httplib::Server& svr, ServiceContext& ctx) {
  // Holds no account data, so it answers under whatever name it was asked by.
  svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    send_page(res, 200,
              page("Korvane statistics service",
                   "<p>Statistics for the Korvane overlay.</p><p><a href=\"/account\">Account</a> · "
                   "<a href=\"/lobby/live\">Live lobby</a></p>"));
  });

  svr.Get("/account", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (misdirected(ctx, req, res, "Korvane account")) return;
    if (!accounts_open(ctx, req)) {
      return send_page(res, 403,
                       page("Korvane account", "<p>Overlay tokens are created on the service's own machine "
                                               "(<code>kvn-service token create</code>).</p>"));
    }
    send_page(res, 200,
              page("Korvane account",
                   "<p>Link the overlay to this service: create an overlay token, then open the connect link "
                   "(or paste the token into the overlay's settings).</p>"
                   "<form method=\"post\" action=\"/account/token\"><button type=\"submit\">Create overlay "
                   "token</button></form>"));
  });

  // The form has no fields: its body is never read.
  svr.Post("/account/token", [&ctx](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader&) {
    // Either header announces a body. Left unread on a connection that stays open, its bytes would
    // be taken for the next request, so the connection is closed after the answer. A length of 0
    // keeps it open.
    if (req.has_header("Transfer-Encoding") || req.get_header_value<std::uint64_t>("Content-Length") > 0) {
      close_after_answer(res);
    }
    if (misdirected(ctx, req, res, "Korvane account")) return;
    if (!accounts_open(ctx, req)) return send_page(res, 403, page("Korvane account", "<p>Not available.</p>"));
    if (!same_origin(req)) return send_page(res, 403, page("Korvane account", "<p>Cross-site request refused.</p>"));
    try {
      // Empty for a browser without a valid page key. In that case the address limit alone applies
      // below; otherwise the session is asked too, after the address has been charged.
      auto account = page_account(ctx, req);
      // Every token brings its own write budget: minting is limited per client
      // address and per browser session.
      if (!ctx.minting.allow("address " + client_key(req.remote_addr)) ||
          (account && !ctx.minting.allow("session " + std::to_string(*account)))) {
        // The seconds one token takes to come back: 10 an hour give 360. The lower bound of 1
        // keeps the division from a zero.
        res.set_header("Retry-After", std::to_string(static_cast<int>(3600 / std::max(1.0, ctx.options.tokens_per_hour))));
        return send_page(res, 429, page("Korvane account", "<p>Too many tokens were created from here; try again "
                                                           "later.</p>"));
      }
      // Only a browser without an account gets a new one. Later clicks add tokens to the same
      // account, so they share its write budget.
      if (!account) {
        account = ctx.storage.create_account("player");
        std::string key = random_token();
        // Stored before the cookie is set, so a browser is not given a key the storage failed to
        // keep.
        ctx.storage.set_page_key(*account, sha256_hex(key));
        // Behind a TLS proxy the browser must send it over HTTPS only.
        bool tls = req.get_header_value("X-Forwarded-Proto") == "https";
        // Scripts cannot read the cookie and the browser does not send it with requests that other
        // sites start. Max-Age is 365 days in seconds.
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + key +
                                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000" +
                                         (tls ? "; Secure" : ""));
      }
      std::string token = random_token();
      // Comes before the page is built: if storing throws, the 503 below is sent and no token is
      // shown.
      ctx.storage.add_token(*account, sha256_hex(token), "account page");
      std::string link = "kvn://connect?token=" + token;  // base64url needs no escaping
      send_page(res, 200,
                page("Korvane account",
                     "<p><a class=\"button\" id=\"connect\" href=\"" + html_escape(link) +
                         "\">Connect the overlay</a></p><p>If the link does not open the overlay, paste this token "
                         "into its settings:</p><textarea id=\"token\" rows=\"2\" readonly>" +
                         html_escape(token) +
                         "</textarea><p class=\"muted\">The token is shown once; the service keeps only a digest "
                         "of it. <a href=\"/lobby/live\">Live lobby</a></p>"));
    } catch (const std::exception& e) {
      // The detail goes to the log line for the 5xx answer, while the browser gets a general
      // sentence.
      note_failure(e.what());
      send_page(res, 503, page("Korvane account", "<p>The service cannot store tokens right now.</p>"));
    }
  });

  svr.Get("/lobby/live", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (misdirected(ctx, req, res, "Live lobby")) return;
    try {
      std::optional<LobbyPush> push;
      if (auto account = page_account(ctx, req)) {
        push = ctx.storage.lobby(*account);
      } else if (!ctx.options.public_accounts && loopback(req)) {
        // Reached without a valid cookie. With public accounts on, the newest lobby could be
        // another player's, so this shortcut is limited to a local request with them off.
        push = ctx.storage.latest_lobby();  // one player on this machine
      } else {
        return send_page(res, 200,
                         page("Live lobby", "<p>Open the <a href=\"/account\">account page</a> in this browser "
                                            "first.</p>"));
      }
      // The page reloads itself every 5 seconds through the head, as its own policy allows no
      // script.
      const std::string refresh = "<meta http-equiv=\"refresh\" content=\"5\">";
      if (!push) return send_page(res, 200, page("Live lobby", "<p class=\"muted\">No lobby yet.</p>", refresh));
      // The text is what the lobby state route in service.cpp stored, so the keys read here must
      // match those written there.
      json body = json::parse(push->body);
      std::vector<std::string> cards = body.value("cards", std::vector<std::string>{});
      std::string hero = body.value("hero_card", "");
      std::optional<std::uint32_t> anomaly;
      // Stored as null when the lobby has no anomaly. A missing key reads as null as well, and
      // both leave the value empty.
      if (body["anomaly_dbf"].is_number_unsigned()) anomaly = body["anomaly_dbf"].get<std::uint32_t>();
      json info = lobby_answer(ctx, cards, hero, anomaly);
      std::string html;
      char when[64] = "";
      std::time_t t = static_cast<std::time_t>(push->updated_at);
      std::tm tm{};
      gmtime_r(&t, &tm);
      // Always UTC, since the service does not know the reader's time zone.
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
      html += "<p class=\"muted\">Updated " + std::string(when) + "</p>";
      html += "<p>Hero: <strong id=\"hero\">" +
              html_escape(info.contains("hero") ? info["hero"]["name"].get<std::string>() : "not picked yet") +
              "</strong></p>";
      if (info.contains("anomaly")) {
        html += "<p>Anomaly: <strong>" + html_escape(info["anomaly"]["name"].get<std::string>()) + "</strong></p>";
      }
      std::string tribes;
      // The separator goes before each name but the first, so two tribes read as A, B.
      for (const auto& t : info["tribes"]) tribes += (tribes.empty() ? "" : ", ") + html_escape(t.get<std::string>());
      html += "<p>Tribes: <span id=\"tribes\">" + (tribes.empty() ? std::string("unknown") : tribes) + "</span></p>";
      html += "<h2>Cards seen in the tavern (" + std::to_string(cards.size()) + ")</h2><ol id=\"cards\">";
      for (const auto& id : cards) {
        // A card the catalogue does not know is still listed, with its id in place of the name and
        // no tier.
        const auto* f = ctx.catalogue.find(id);
        html += "<li>" + html_escape(f ? f->name : id) + " <span class=\"muted\">" + html_escape(id) +
                (f && f->tier ? " · tier " + std::to_string(*f->tier) : "") + "</span></li>";
      }
      html += "</ol>";
      send_page(res, 200, page("Live lobby", html, refresh));
    } catch (const std::exception& e) {
      note_failure(e.what());
      send_page(res, 503, page("Live lobby", "<p>The service cannot read lobbies right now.</p>"));
    }
  });
}

}  // namespace kvn_service
