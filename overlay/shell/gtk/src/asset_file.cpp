/*
 * Walks from the root folder to the file one path component at a time, each opened relative to the
 * descriptor of the folder before it. A link found at any step below the root fails the open. Type
 * and size are then read from the open descriptor, so they describe the very file the caller will
 * read.
 */
#include "kvn_shell_gtk/asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace kvn_shell_gtk {

AssetFile open_asset_file(const std::filesystem::path& root, const std::filesystem::path& file,
                          std::uint64_t max_bytes) {
  char buf[PATH_MAX];
  if (!::realpath(root.c_str(), buf)) return {};
  std::string prefix = buf;
  // With root /a/art the closing slash keeps /a/art2/x.png out.
  if (prefix.back() != '/') prefix.push_back('/');
  const std::string path = file.string();
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return {};

  int dir = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  std::string rest = path.substr(prefix.size());
  int fd = -1;
  for (size_t start = 0;;) {
    size_t end = rest.find('/', start);
    std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Leaves fd at -1, so a doubled or trailing slash is refused too.
    if (part.empty() || part == "." || part == "..") break;
    if (end == std::string::npos) {
      // Non-blocking so that a FIFO cannot hold the open.
      fd = ::openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      break;
    }
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
    if (dir < 0) return {};
    start = end + 1;
  }
  ::close(dir);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return {};
  }
  // O_NONBLOCK was needed for the open alone; the caller gets a blocking descriptor.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return {};
  }
  return AssetFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace kvn_shell_gtk
