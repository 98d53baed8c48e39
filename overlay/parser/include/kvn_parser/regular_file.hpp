// Opening a file that could be anything someone put at its path: only a
// regular file of a bounded size is opened, and the open never blocks.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kvn_parser {

// An owned file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

// Game logs are read whole; a session's log is tens of megabytes. A bound
// keeps a sparse or runaway file from being read for minutes.
inline constexpr std::uintmax_t kMaxLogBytes = std::uintmax_t{4} << 30;

struct RegularFile {
  enum class Refusal { none, missing, not_regular, too_large, failed };
  UniqueFd fd;               // open for reading, blocking reads, when `refusal` is none
  std::uintmax_t size = 0;   // its size when opened
  Refusal refusal = Refusal::failed;
  int error = 0;             // failed: the errno
  std::uintmax_t max_bytes = 0;
  explicit operator bool() const { return refusal == Refusal::none; }
  // "not a regular file", "larger than 1 MiB", the text of ENOENT, or of the error.
  std::string why() const;
};

// Opens `name` in the folder `dir` (AT_FDCWD: `name` is a path) when it is a
// regular file of at most `max_bytes`. The open is non-blocking, so a FIFO
// cannot hang it, and the check is made on the opened descriptor, so nothing
// swapped in after a first look is read. `follow_links` false: a symbolic link
// is refused as not a regular file.
RegularFile open_regular_file(int dir, const char* name, std::uintmax_t max_bytes, bool follow_links = true);
inline RegularFile open_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return open_regular_file(AT_FDCWD, path.c_str(), max_bytes);
}

// Hands the opened file's bytes to `chunk` from where it stands, never more
// than its size when opened (a file that keeps growing still ends). False on a
// read error (errno set).
bool for_each_chunk(const RegularFile& file, const std::function<void(std::string_view)>& chunk);
bool read_to_end(const RegularFile& file, std::string& out);

}  // namespace kvn_parser
