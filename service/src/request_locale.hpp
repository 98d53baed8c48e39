// The language a statistics request asks its names in: `locale=` (a game
// locale code such as frFR), else the best of its Accept-Language header.
#pragma once

#include <string>

namespace kvn_service {

// A locale code of the game's shape, or "enUS" when the request names none
// (or only ones of another shape).
std::string request_locale(const std::string& locale_param, const std::string& accept_language);

}  // namespace kvn_service
