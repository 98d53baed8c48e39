/*
 * Opens a file by name relative to a directory descriptor, accepts it only if it is a regular file
 * within a size limit, and reads it in chunks. The result holds either an owned descriptor with
 * the size seen at the open, or a refusal that why() turns into text. Type and size are checked on
 * the opened descriptor and not on the name, so the file checked is the file read later. The
 * readers stop at the recorded size, so bytes appended after the open are not delivered.
 */
#include "kvn_parser/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvn_parser {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string size_text(std::uintmax_t bytes) {
  // A larger unit is used only for an exact multiple, so the text never rounds: 2097152 gives "2
  // MiB", 2097153 stays in bytes.
  if (bytes >= (std::uintmax_t{1} << 30) && bytes % (std::uintmax_t{1} << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (std::uintmax_t{1} << 20) && bytes % (std::uintmax_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string RegularFile::why() const {
  switch (refusal) {
    case Refusal::none:
      return {};
    case Refusal::missing:
      return std::strerror(ENOENT);
    case Refusal::not_regular:
      return "not a regular file";
    case Refusal::too_large:
      return "larger than " + size_text(max_bytes);
    case Refusal::failed:
      break;
  }
  return std::strerror(error);
}

RegularFile open_regular_file(int dir, const char* name, std::uintmax_t max_bytes, bool follow_links) {
  RegularFile f;
  f.max_bytes = max_bytes;
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(dir, name, flags));
  if (!fd) {
    f.error = errno;
    // O_NOFOLLOW on a link fails with ELOOP; a device may refuse to open.
    f.refusal = errno == ENOENT ? RegularFile::Refusal::missing
                : errno == ELOOP || errno == ENXIO || errno == ENODEV ? RegularFile::Refusal::not_regular
                                                                    : RegularFile::Refusal::failed;
    return f;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    f.error = errno;
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.refusal = RegularFile::Refusal::not_regular;
    return f;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    f.refusal = RegularFile::Refusal::too_large;
    return f;
  }
  // Reads of a regular file never block; the flag only mattered for the open.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  f.size = static_cast<std::uintmax_t>(st.st_size);
  f.fd = std::move(fd);
  f.refusal = RegularFile::Refusal::none;
  return f;
}

bool for_each_chunk(const RegularFile& file, const std::function<void(std::string_view)>& chunk) {
  std::uintmax_t left = file.size;
  std::vector<char> buf(std::size_t{1} << 20);
  while (left > 0) {
    const std::size_t want = left < buf.size() ? static_cast<std::size_t>(left) : buf.size();
    const ssize_t n = ::read(file.fd.get(), buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file ended before its recorded size; what was delivered still counts as success.
    if (n == 0) break;
    chunk(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uintmax_t>(n);
  }
  return true;
}

bool read_to_end(const RegularFile& file, std::string& out) {
  return for_each_chunk(file, [&out](std::string_view bytes) { out.append(bytes); });
}

}  // namespace kvn_parser
