#include "kvn_shell_gtk/asset_path.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace kvn_shell_gtk {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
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
  if (!url_path.empty() && url_path[0] == '/') url_path.remove_prefix(1);
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  auto root_real = real(root.string());
  auto file_real = real(*decoded);
  if (!root_real || !file_real) return std::nullopt;
  std::string prefix = *root_real;
  if (prefix.back() != '/') prefix.push_back('/');
  if (file_real->size() <= prefix.size() || file_real->compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  struct stat st {};
  if (::stat(file_real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::filesystem::path(*file_real);
}

std::string asset_url(std::string_view base, std::string_view file_path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out(base);
  for (unsigned char c : file_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace kvn_shell_gtk
