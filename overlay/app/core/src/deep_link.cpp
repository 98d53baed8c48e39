#include <glib.h>

#include <memory>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/settings.hpp"

namespace kvn {

namespace {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

// Components stay percent-encoded, as a WHATWG parser keeps an opaque host;
// the scheme comes back lower-cased.
UriPtr parse_absolute(const std::string& text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &error);
  if (error) g_error_free(error);
  return UriPtr(uri);
}

// The first "token" of a form-encoded query; nullopt when there is none or
// the query cannot be decoded.
std::optional<std::string> first_token(const char* query) {
  if (!query) return std::nullopt;
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_WWW_FORM);
  char* key = nullptr;
  char* value = nullptr;
  GError* error = nullptr;
  std::optional<std::string> found;
  while (g_uri_params_iter_next(&iter, &key, &value, &error)) {
    const bool match = key && std::string_view(key) == "token";
    if (match) found = std::string(value ? value : "");
    g_free(key);
    g_free(value);
    if (match) break;
  }
  if (error) {
    g_error_free(error);
    if (!found) return std::nullopt;
  }
  return found;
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
  auto token = first_token(g_uri_get_query(uri.get()));
  if (!token || token->empty()) return;
  settings::store_token(app, std::move(*token));
  (void)app.emit("kvn://connected", nullptr);
}

}  // namespace kvn
