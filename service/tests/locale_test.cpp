// Languages: a log's, told from the card names it gives (names as real clients
// of each language write them, with the untranslated internal names every log
// has), and the one a statistics request asks for.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "log_language.hpp"
#include "request_locale.hpp"

namespace {

// Puts three functions of the service to the test: language_of turns a list of names into a locale
// code, locale_ok judges the form of a code, and request_locale picks a locale from a parameter
// and a header. The first runs as a parameterised suite, one test per row of kCases, with the
// row's name made into the test's name. The other two loop over small tables and print the input
// that failed.
struct Case {
  const char* name;
  std::vector<std::string> names;
  const char* locale;
};

class LogLanguage : public ::testing::TestWithParam<Case> {};

TEST_P(LogLanguage, TellsTheClientsLanguage) { EXPECT_EQ(kvn_service::language_of(GetParam().names), GetParam().locale); }

// Several rows mix in English or internal names, as "Drag To Buy" in the Korean and Russian ones,
// which must not swing the answer. The Japanese row holds a name of Han characters alone, 酒場, and
// must still not come out as Chinese.
const Case kCases[] = {
    {"english", {"Wrath Weaver", "Spawn of N'Zoth", "Drag To Buy", "Tavern Tier 2", "Sun-Bacon Relaxer"}, "enUS"},
    {"french",
     {"Insecte vrombissant", "Faire glisser pour acheter", "Hanneton", "Tireur de câble", "Éclaireur véloce",
      "Sinistrécaille élégiaque", "BaconShop8PlayerEnchant"},
     "frFR"},
    {"spanish",
     {"Devorador selectivo", "Arrastrar para comprar", "Dracolíder rítmico", "Rata de alcantarilla",
      "Invocadora de seres del mar", "Sir Denathrius"},
     "esES"},
    {"german", {"Zornweber", "Ziehen zum Kaufen", "Brut von N'Zoth", "Schläfriger Welpling"}, "deDE"},
    {"portuguese", {"Arraste para comprar", "Cria de N'Zoth", "Tecelão da Cólera", "Mão da Ruína"}, "ptBR"},
    {"polish", {"Przeciągnij, aby kupić", "Tkacz gniewu", "Pomiot N'Zotha", "Świnia"}, "plPL"},
    {"chinese, with english internal names", {"暮光龙崽", "沙丘土著", "拖动随从将其购入", "BaconShop8PlayerEnchant"}, "zhCN"},
    {"korean", {"분노의 직조자", "구매하려면 끌어다 놓기", "Drag To Buy"}, "koKR"},
    {"japanese", {"憤怒の織り手", "ドラッグして購入", "酒場"}, "jaJP"},
    {"russian", {"Ткач гнева", "Перетащите для покупки", "Drag To Buy"}, "ruRU"},
    {"nothing to tell", {"BaconShop8PlayerEnchant", "Kel'Thuzad"}, "enUS"},
    {"no names", {}, "enUS"},
};

INSTANTIATE_TEST_SUITE_P(Names, LogLanguage, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n;
                           // GoogleTest takes only letters, digits and underscores here, so "no
                           // names" becomes no_names. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

TEST(LocaleCode, HasTheGamesShape) {
  for (const char* good : {"enUS", "frFR", "zhCN"}) EXPECT_TRUE(kvn_service::locale_ok(good)) << good;
  for (const char* bad : {"", "en", "en-US", "ENUS", "enus", "enUSx", "../x"}) {
    EXPECT_FALSE(kvn_service::locale_ok(bad)) << bad;
  }
}

TEST(RequestLocale, ParameterFirstThenTheHeadersBestElseEnglish) {
  struct Ask {
    const char* param;
    const char* header;
    const char* locale;
  };
  // Quality beats order: es-ES at 0.9 wins over en at 0.5 though it stands second. A malformed
  // parameter such as "bogus" falls through to the header, and an entry with an unreadable quality
  // gives way to the next.
  const Ask asks[] = {
      {"frFR", "de-DE", "frFR"},
      {"fr-fr", "", "frFR"},
      {"zh_CN", "", "zhCN"},
      {"", "fr-FR,fr;q=0.9,en;q=0.8", "frFR"},
      {"", "en;q=0.5, es-ES;q=0.9", "esES"},
      {"", "de", "deDE"},
      {"", "pt", "ptBR"},
      {"", "zh-HK", "zhTW"},
      {"", "*, xx-YY", "xxYY"},  // a code of the game's shape: names fall back to English
      {"bogus", "ko-KR", "koKR"},
      {"", "en-GB;q=abc, ja", "jaJP"},
      {"", "", "enUS"},
      {"x", "x-klingon", "enUS"},
  };
  for (const auto& a : asks) {
    EXPECT_EQ(kvn_service::request_locale(a.param, a.header), a.locale) << a.param << " | " << a.header;
  }
}

}  // namespace
