// The hand-written matchers give RE2's answers, groups included.
#include <gtest/gtest.h>

#include "fast_check.hpp"
#include "log_lines.hpp"
#include "text_search.hpp"

namespace {

TEST(FastMatch, AgreesWithRe2OnAwkwardLines) {
  const std::string awkward[] = {
      kvn_test::tag_change("BG_A", 5, "PLAY", 3, "ZONE", "HAND"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=a id=x] id=7 zone=PLAY zonePos=0 cardId= player=2] "
                      "tag=ZONE value=HAND"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=Fran\xc3\xa7ois id=7 zone=PLAY zonePos=0 cardId=X "
                      "player=2] tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x id=7 zone=PL\xc3\x80Y zonePos=0 cardId=X player=2] "
                      "tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x id=7 zone=PLAY zonePos=0 cardId=X\xe3\x80\x80 "
                      "player=2] tag=A value=B\xc2\xa0tail"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=x\n id=7 zone=PLAY zonePos=0 cardId=X player=2] tag=A value=B"),
      kvn_test::power("TAG_CHANGE Entity=[entityName=TAG_CHANGE Entity=[entityName= id=7 zone=A zonePos=1 "
                      "cardId= player=1] tag=T value=v"),
      kvn_test::power("-\t- tag=A value=\xd9\xa3 -  tag=ZONE value=PLAY"),
      kvn_test::power("TAG_CHANGE Entity=\xd9\xa3 tag=A value=1 TAG_CHANGE Entity=12 tag=B value=2"),
      kvn_test::power("FULL_ENTITY - Creating ID=12 CardID=\r\n"),
      kvn_test::power("SHOW_ENTITY - Updating Entity=12 CardID=BG_X extra"),
      kvn_test::game_entity("TURN", "12x"),
      kvn_test::game_entity("STEP", ""),
      kvn_test::option("TB_BaconShop_DragBuy"),
      "option 1 type=POWER mainEntity=[entityName=a cardId=b player=1] option 2 type=X mainEntity=[entityName= "
      "cardId=C player=2]",
      "option 1 type=\xc3\xa9 mainEntity=[entityName= cardId=C player=2]",
  };
  for (const auto& c : kvn_parser::fast::checked_matchers()) {
    const RE2 re(kvn_parser::pattern::unicode_pattern(c.pattern), kvn_parser::fast::checked_options());
    ASSERT_TRUE(re.ok()) << c.name;
    for (const auto& line : awkward) {
      EXPECT_EQ(kvn_parser::fast::disagreement(c, re, line), "") << line;
      EXPECT_EQ(kvn_parser::fast::disagreement(c, re, line + "\n"), "") << line;
    }
  }
}

TEST(TextSearch, FindsWhatStringViewFinds) {
  const std::string base = "GameState.GameStat GameState.x TAG_CHANGE Entity=[entityName= id= id=1";
  const std::string_view needles[] = {"GameState.", "TAG_CHANGE", " id=", "x", "=1", "", "none here at all"};
  for (std::size_t len = 0; len <= base.size(); ++len) {
    const std::string_view t(base.data(), len);
    for (const auto n : needles) {
      for (std::size_t from = 0; from <= len + 1; ++from) {
        ASSERT_EQ(kvn_parser::text::find(t, n, from), t.find(n, from)) << len << " " << n << " " << from;
      }
    }
  }
}

}  // namespace
