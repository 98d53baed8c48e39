// The web document compiled into the executable, each file Brotli-compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvn_shell_gtk {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-….js"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

struct ServedFile {
  std::string body;
  std::string content_type;
};

// The file for a request path (query and fragment ignored); a path that is not
// embedded answers "/index.html". Nothing when the table has no index.html or
// the stream does not decode to its recorded size.
std::optional<ServedFile> serve_embedded(std::span<const EmbeddedFile> files, std::string_view path);

std::string content_type_for(std::string_view path);

// Whole-buffer Brotli decoding; nothing when the stream is corrupt or does not
// decode to exactly `original_size` bytes.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size,
                                         std::size_t original_size);

}  // namespace kvn_shell_gtk
