// The language of a game client, told from the card names its log gives:
// the script most names are written in, and where several languages share the
// Latin script, the small words and letters only one of them uses.
#pragma once

#include <string>
#include <vector>

namespace kvn_service {

// The client's locale code ("enUS", "frFR", "esES", "deDE", "itIT", "ptBR",
// "plPL", "ruRU", "koKR", "jaJP", "thTH", "zhCN"); "enUS" when the names say
// nothing else.
std::string language_of(const std::vector<std::string>& names);

// A locale code of the game's shape: two lower-case letters, two upper-case.
bool locale_ok(const std::string& locale);

}  // namespace kvn_service
