/*
 * Converts between local file paths and asset URLs. Resolving decodes the URL first and compares
 * real paths afterwards, so encoded separators, dot segments and links are already worked out when
 * the root check runs.
 */
#include "kvn_shell_gtk/asset_path.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace kvn_shell_gtk {
namespace {

// Decoded once; an invalid escape or a NUL byte, escaped or not, refuses it.
std::optional<std::string> percent_decode(std::string_view s) {
  // The decoded text comes back as a C string, which a raw NUL would cut short.
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  char* decoded = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

std::optional<std::string> real(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::optional<std::filesystem::path> resolve_asset_path(const std::filesystem::path& root,
                                                        std::string_view url_path) {
  // "/%2Fart%2Fa.png" loses its first slash and decodes to "/art/a.png"; "/art/a.png" becomes the
  // relative "art/a.png" and is refused.
  if (!url_path.empty() && url_path[0] == '/') url_path.remove_prefix(1);
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  auto root_real = real(root.string());
  auto file_real = real(*decoded);
  if (!root_real || !file_real) return std::nullopt;
  std::string prefix = *root_real;
  if (prefix.back() != '/') prefix.push_back('/');
  // The size test also refuses the root itself, whose real path is shorter than the prefix.
  if (file_real->size() <= prefix.size() || file_real->compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  struct stat st {};
  if (::stat(file_real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::filesystem::path(*file_real);
}

std::string asset_url(std::string_view base, std::string_view file_path) {
  // FALSE has bytes outside ASCII escaped as well.
  char* escaped = g_uri_escape_string(std::string(file_path).c_str(), nullptr, FALSE);
  std::string out = std::string(base) + escaped;
  g_free(escaped);
  return out;
}

}  // namespace kvn_shell_gtk
