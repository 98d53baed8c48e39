// What the app accepts as an account token.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvn {

inline constexpr std::size_t kMaxTokenBytes = 4096;

// A token goes into every "Authorization" header the interface sends, so it
// must be a header-safe word: 1 to 4096 bytes of printable ASCII without
// spaces ("!" to "~"). Anything else (CR/LF, other control characters,
// spaces, non-ASCII) is refused where it enters.
bool valid_token(std::string_view token);

}  // namespace kvn
