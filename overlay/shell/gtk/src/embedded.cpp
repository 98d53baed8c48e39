/*
 * Serves embedded files that are stored Brotli-compressed. A request path loses its query and
 * fragment, is looked up by exact match, and the file found is decompressed whole and returned
 * with a content type.
 */
#include "kvn_shell_gtk/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kvn_shell_gtk {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size,
                                         std::size_t original_size) {
  std::string out(original_size, '\0');
  size_t out_size = original_size;
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // out_size goes in as the capacity and comes back as the bytes written, so a stream longer or
  // shorter than original_size is refused.
  if (BrotliDecoderDecompress(size, data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != original_size)
    return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  }};
  // Compares the end of the path, with case: "a.JS" gets the default type.
  for (const auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
      return std::string(type);
  return "application/octet-stream";
}

std::optional<ServedFile> serve_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  // A missing marker gives npos, the largest value, so the smaller position wins: "/a.js?v=1#top"
  // becomes "/a.js", and a path with neither stays whole.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty() || path == "/") path = "/index.html";
  auto find = [&](std::string_view p) -> const EmbeddedFile* {
    for (const auto& f : files)
      if (p == f.path) return &f;
    return nullptr;
  };
  const EmbeddedFile* f = find(path);
  // Unknown paths get the index page. The content type follows the file found, so a missing
  // "/x.png" is answered as HTML.
  if (!f) f = find("/index.html");
  if (!f) return std::nullopt;
  auto body = brotli_decode(f->data, f->size, f->original_size);
  if (!body) return std::nullopt;
  return ServedFile{std::move(*body), content_type_for(f->path)};
}

}  // namespace kvn_shell_gtk
