#include <glib.h>

#include <memory>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/form_data.hpp"
#include "kvn_overlay/settings.hpp"
#include "kvn_overlay/token.hpp"

namespace kvn {

namespace {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

// Components stay percent-encoded, as a WHATWG parser keeps an opaque host;
// the scheme comes back lower-cased. Relaxed, because a browser takes a stray
// "%" anywhere in a URL: a bad escape in one query pair must not lose the link.
UriPtr parse_absolute(const std::string& text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(
      text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS | G_URI_FLAGS_PARSE_RELAXED),
      &error);
  if (error) g_error_free(error);
  return UriPtr(uri);
}

}  // namespace

void on_deep_link_urls(App& app, std::string_view report_json) {
  auto report = nlohmann::json::parse(report_json, nullptr, /*allow_exceptions=*/false);
  if (report.is_discarded() || !report.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : report) {
    if (!item.is_string()) return;
    const auto text = item.get<std::string>();
    if (!parse_absolute(text)) return;  // one bad URL drops the whole batch
    urls.push_back(text);
  }
  for (const auto& url : urls) handle_deep_link(app, url);
}

void handle_deep_link(App& app, std::string_view url) {
  auto uri = parse_absolute(std::string(url));
  if (!uri) return;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || std::string_view(scheme) != "kvn") return;
  if (!host || std::string_view(host) != "connect") return;
  const char* query = g_uri_get_query(uri.get());
  auto token = query ? form_value(query, "token") : std::nullopt;
  if (!token || !valid_token(*token)) return;
  settings::store_token(app, std::move(*token));
  (void)app.emit("kvn://connected", nullptr);
}

}  // namespace kvn
