/*
 * Writes the text to a new temporary file beside the target, then renames it over the target, so
 * readers see the old content or the new, never a mixture.
 */
#include "kvn_overlay/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace kvn {

// Returns 0 or an errno value; on failure the target is untouched.
int replace_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  const auto dir = file.parent_path();
  std::random_device rd;
  const auto tmp =
      dir / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = 0;
  for (std::size_t done = 0; err == 0 && done < text.size();) {
    // A write may take only part of the text, so the loop goes on from done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace kvn
