// Card pictures cached as PNG files under <cache dir>/card-art.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kvn_shell/app.hpp>

namespace kvn {

struct WebOrigins;

// Keeps ASCII letters, digits, "_" and "-".
std::string sanitize_card_id(std::string_view card_id);

struct FetchOptions {
  std::string ca_file;  // extra trust anchors instead of the system's (tests)
};

// One GET: the body when the final status is exactly 200 and the body has
// 2000 to 8,000,000 bytes; 15 s overall; http(s) only; at most 3 redirects,
// each to https.
std::optional<std::string> fetch_bytes(const std::string& url, const FetchOptions& options = {});

struct CardArt {
  std::string bytes;
  bool framed = false;
};
// Tries the proxy, the card-image service, the rendered card, then the plain
// artwork; the first hit wins.
std::optional<CardArt> fetch_card_art(const WebOrigins& origins, const std::string& sanitized_id,
                                      std::uint32_t dbf_id, const std::optional<std::string>& proxy_url);

// "card_art_path": runs on the card-art worker pool and answers `done` with
// the file path or a failure text, from a worker thread.
void card_art_path(kvn_shell::App& app, std::string card_id, std::uint32_t dbf_id, std::optional<std::string> proxy_url,
                   std::function<void(bool ok, std::string text)> done);

}  // namespace kvn
