/*
 * Carries links across an exec through a pipe that is filled before anyone reads it. pass_links
 * writes the links as lines and leaves the number of the reading end in the environment;
 * take_passed_links, in the program started next, checks that number, drains the pipe and splits
 * the text again. Both sides hold to kMaxLinkBytes.
 */
#include "link_pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvn_desktop {

namespace {
constexpr const char* kVariable = "KVN_LINKS_FD";
}

std::optional<std::string> pass_links(const std::vector<std::string>& links) {
  std::string text;
  for (const auto& l : links) {
    // A newline inside a link would make two links of it on the reading side, so such a link is
    // left out without an error.
    if (l.find('\n') != std::string::npos) continue;
    text += l;
    text += '\n';
  }
  // The pipe is written before its reader exists: the whole batch must fit.
  if (text.size() > kMaxLinkBytes) return "the links are too long (" + std::to_string(text.size()) + " bytes)";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  // When the pipe cannot be enlarged, a batch of up to 4096 bytes still goes ahead. A longer one
  // is refused, because a full pipe would block the write below with nobody reading.
  if (::fcntl(fds[1], F_SETPIPE_SZ, 64 * 1024) < 0 && text.size() > 4096) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "the links do not fit a pipe";
  }
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return std::string("cannot write the links: ") + std::strerror(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  // The reading end goes to the overlay across exec.
  ::fcntl(fds[0], F_SETFD, 0);
  ::setenv(kVariable, std::to_string(fds[0]).c_str(), 1);
  return std::nullopt;
}

std::vector<std::string> take_passed_links() {
  const char* value = std::getenv(kVariable);
  if (!value) return {};
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  // The whole value must be a number: "" fails on *value and "3x" on *end. Descriptors 0 to 2 are
  // the standard streams and are refused.
  const bool number = *value && end && !*end && errno == 0 && fd > 2 && fd < 65536;
  ::unsetenv(kVariable);
  if (!number) return {};
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return {};
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  // Everything was written before we started: never wait for more.
  ::fcntl(static_cast<int>(fd), F_SETFL, ::fcntl(static_cast<int>(fd), F_GETFL) | O_NONBLOCK);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxLinkBytes) {
      // Over the limit everything is dropped, rather than passing on a link cut in the middle.
      text.clear();
      break;
    }
  }
  ::close(static_cast<int>(fd));
  std::vector<std::string> links;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a newline still counts, and empty lines are skipped: "a\n\nb" gives "a"
    // and "b".
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) links.emplace_back(text, start, nl - start);
    start = nl + 1;
  }
  return links;
}

}  // namespace kvn_desktop
