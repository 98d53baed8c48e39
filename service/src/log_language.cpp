#include "log_language.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

namespace kvn_service {
namespace {

// The code points of a UTF-8 text; a malformed byte is skipped.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
      continue;
    }
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool in(std::uint32_t cp, std::uint32_t lo, std::uint32_t hi) { return cp >= lo && cp <= hi; }

// The script a name is written in, or "" for Latin (and names of no letters).
std::string script_locale(const std::vector<std::uint32_t>& cps) {
  bool han = false, hangul = false, cyrillic = false, thai = false;
  for (auto cp : cps) {
    if (in(cp, 0x3040, 0x30FF)) return "jaJP";  // kana: only Japanese writes them
    hangul |= in(cp, 0xAC00, 0xD7AF) || in(cp, 0x1100, 0x11FF) || in(cp, 0x3130, 0x318F);
    han |= in(cp, 0x4E00, 0x9FFF) || in(cp, 0x3400, 0x4DBF);
    cyrillic |= in(cp, 0x0400, 0x04FF);
    thai |= in(cp, 0x0E00, 0x0E7F);
  }
  if (hangul) return "koKR";
  if (han) return "zhCN";
  if (cyrillic) return "ruRU";
  if (thai) return "thTH";
  return "";
}

struct LatinEvidence {
  const char* locale;
  std::vector<std::string_view> words;  // small words only this language uses
  std::u32string letters;               // letters only this language uses
};

const std::vector<LatinEvidence>& latin_evidence() {
  static const std::vector<LatinEvidence> e = {
      {"enUS", {"the", "of", "to", "and", "with", "from", "for"}, U""},
      {"frFR", {"le", "les", "du", "des", "pour", "et", "au", "aux"}, U"èêçœâîôûëïù"},
      {"esES", {"el", "los", "las", "del", "al", "y"}, U"ñ¿¡"},
      {"deDE", {"der", "die", "das", "und", "von", "zum", "zur"}, U"äöüß"},
      {"itIT", {"il", "della", "dello", "dei", "degli", "delle", "nel"}, U"ìò"},
      {"ptBR", {"do", "dos", "das", "com", "em"}, U"ãõ"},
      {"plPL", {}, U"ąęłśżźćń"},
  };
  return e;
}

// ASCII and Latin-1 capitals; the evidence letters are looked for in lower case.
std::uint32_t lower(std::uint32_t cp) {
  if (in(cp, 'A', 'Z') || (in(cp, 0xC0, 0xDE) && cp != 0xD7)) return cp + 0x20;
  return cp;
}

// Lower-case words of a name, split at anything that is not a letter.
std::vector<std::u32string> words_of(const std::vector<std::uint32_t>& cps) {
  std::vector<std::u32string> out(1);
  for (auto cp : cps) {
    const bool letter = in(cp, 'a', 'z') || in(cp, 'A', 'Z') || cp >= 0xC0;
    if (letter) {
      out.back().push_back(lower(cp));
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

bool same(const std::u32string& w, std::string_view ascii) {
  if (w.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

}  // namespace

std::string language_of(const std::vector<std::string>& names) {
  std::map<std::string, int> scripts;
  std::map<std::string, int> latin;
  int latin_names = 0;
  for (const auto& name : names) {
    const auto cps = code_points(name);
    if (auto s = script_locale(cps); !s.empty()) {
      ++scripts[s];
      continue;
    }
    ++latin_names;
    const auto words = words_of(cps);
    for (const auto& lang : latin_evidence()) {
      bool seen = false;
      for (const auto& w : words) {
        for (auto marker : lang.words) seen |= same(w, marker);
        for (auto cp : w) seen |= lang.letters.find(cp) != std::u32string::npos;
      }
      if (seen) ++latin[lang.locale];
    }
  }
  std::string best = "enUS";
  int most = latin_names;
  for (const auto& [locale, n] : scripts) {
    if (n > most) best = locale, most = n;
  }
  if (best != "enUS") return best;
  // Latin script: the language with the most names that show its words or
  // letters; English on a tie, since untranslated internal names are English.
  int evidence = latin.count("enUS") ? latin["enUS"] : 0;
  for (const auto& [locale, n] : latin) {
    if (n > evidence) best = locale, evidence = n;
  }
  return best;
}

bool locale_ok(const std::string& locale) {
  return locale.size() == 4 && in(static_cast<unsigned char>(locale[0]), 'a', 'z') &&
         in(static_cast<unsigned char>(locale[1]), 'a', 'z') && in(static_cast<unsigned char>(locale[2]), 'A', 'Z') &&
         in(static_cast<unsigned char>(locale[3]), 'A', 'Z');
}

}  // namespace kvn_service
