/*
 * Builds each log line whole, with its text escaped before the prefix and newline are added, then
 * hands it to a write loop on descriptor 2.
 */
#include "log.hpp"

#include <unistd.h>

#include <cerrno>

namespace kvn_service {

void write_whole(int fd, std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it
    done += static_cast<std::size_t>(n);
  }
}

std::string one_line(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so UTF-8 bytes from 0x80 up are not negative and pass unescaped.
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f) {
      out += "\\x";
      // For 0x1b the digits are 1 and b.
      out += hex[ch >> 4];
      out += hex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void log_line(std::string_view text) { write_whole(2, "kvn-service: " + one_line(text) + "\n"); }

}  // namespace kvn_service
