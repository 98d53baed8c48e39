/*
 * Finds a free name for a file to be set aside, made of its name, the reason and a UTC time. The
 * caller's take does the move and returns 0 or an errno value, so testing a name and claiming it
 * can be one step.
 */
#include "kvn_overlay/kept_aside.hpp"

#include <ctime>

namespace kvn {

std::string aside_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

std::optional<std::string> keep_aside(std::string_view name, std::string_view why,
                                      const std::function<int(const std::string&)>& take,
                                      std::chrono::system_clock::time_point when) {
  const std::string base = std::string(name) + "." + std::string(why) + "-" + aside_stamp(when);
  // Tries the base name, then -2 up to -99. Only EEXIST leads to another try; on failure errno
  // holds the reason for the caller.
  for (int n = 1; n < 100; ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    const int err = take(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) {
      errno = err;
      return std::nullopt;
    }
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace kvn
