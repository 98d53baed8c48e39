#include "request_locale.hpp"

#include <map>
#include <sstream>

#include "log_language.hpp"

namespace kvn_service {
namespace {

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// "fr-FR", "fr_fr", "frFR" or a bare "fr" as the game's code; "" when none fits.
std::string game_locale(std::string tag) {
  // The game's own locale for a language named without its region.
  static const std::map<std::string, std::string> kDefaultRegion = {
      {"en", "enUS"}, {"fr", "frFR"}, {"es", "esES"}, {"de", "deDE"}, {"it", "itIT"}, {"pt", "ptBR"},
      {"pl", "plPL"}, {"ru", "ruRU"}, {"ko", "koKR"}, {"ja", "jaJP"}, {"th", "thTH"}, {"zh", "zhCN"}};
  std::string letters;
  for (char c : tag) {
    if (c != '-' && c != '_') letters += c;
  }
  if (letters.size() == 2) {
    for (auto& c : letters) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto it = kDefaultRegion.find(letters);
    return it == kDefaultRegion.end() ? "" : it->second;
  }
  if (letters.size() != 4) return "";
  for (std::size_t i = 0; i < 4; ++i) {
    char& c = letters[i];
    if (i < 2 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (i >= 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (letters == "zhHK") letters = "zhTW";  // the game has one traditional-Chinese client
  return locale_ok(letters) ? letters : "";
}

}  // namespace

std::string request_locale(const std::string& locale_param, const std::string& accept_language) {
  if (auto l = game_locale(trim(locale_param)); !l.empty()) return l;
  // Accept-Language: the entry of the highest weight, the first on a tie.
  std::string best;
  double best_q = 0;
  std::stringstream entries(accept_language);
  for (std::string entry; std::getline(entries, entry, ',');) {
    const auto semi = entry.find(';');
    const std::string tag = trim(entry.substr(0, semi));
    double q = 1;
    if (semi != std::string::npos) {
      const std::string param = trim(entry.substr(semi + 1));
      if (param.starts_with("q=")) {
        try {
          q = std::stod(param.substr(2));
        } catch (const std::exception&) {
          q = 0;
        }
      }
    }
    const std::string l = game_locale(tag);
    if (!l.empty() && q > best_q) best = l, best_q = q;
  }
  return best.empty() ? "enUS" : best;
}

}  // namespace kvn_service
