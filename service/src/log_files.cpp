#include "log_files.hpp"

#include <zlib.h>

#include <algorithm>

namespace kvn_service {

namespace fs = std::filesystem;

std::vector<fs::path> log_files(const std::vector<std::string>& args, std::vector<std::string>& errors) {
  std::vector<fs::path> out;
  for (const auto& a : args) {
    std::error_code ec;
    fs::path p(a);
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto name = it->path().filename().string();
        if (name.ends_with(".log") || name.ends_with(".log.gz")) found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p, ec)) {
      out.push_back(p);
    } else {
      errors.push_back(a + ": no such file or folder");
    }
  }
  return out;
}

bool for_each_line(const fs::path& file, const std::function<void(std::string_view)>& line) {
  // gzopen reads plain files as they are, too.
  gzFile f = gzopen(file.c_str(), "rb");
  if (!f) return false;
  gzbuffer(f, 1 << 17);
  std::string pending;
  char buf[1 << 16];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', start)) {
      if (pending.empty()) {
        line(chunk.substr(start, nl + 1 - start));
      } else {
        pending.append(chunk.substr(start, nl + 1 - start));
        line(pending);
        pending.clear();
      }
      start = nl + 1;
    }
    pending.append(chunk.substr(start));
  }
  bool ok = n == 0;
  gzclose(f);
  if (!pending.empty()) line(pending);
  return ok;
}

}  // namespace kvn_service
