// A file the overlay cannot use, or one it replaces, is kept beside its place
// for the user, never deleted or written over, under the name
// "<name>.<why>-<UTC time>[-N]" with the time as 20260101T000000Z.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvn {

// The time part of such a name: UTC, ISO 8601's basic format.
std::string aside_stamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Finds the first free name for `name` kept aside for `why` ("invalid",
// "corrupt", "bak"): `take(candidate)` puts the file there and returns 0, or
// returns EEXIST to be offered the next name (-2, -3, ...), or another errno to
// give up. Returns the name taken, or nothing with errno set.
std::optional<std::string> keep_aside(std::string_view name, std::string_view why,
                                      const std::function<int(const std::string& candidate)>& take,
                                      std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace kvn
