#include "test_support.hpp"
#include "kvn_overlay/token.hpp"

namespace kvn::test {
namespace {

class DeepLinkTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
  // Reads the settings in memory; the file on disk is checked separately where it matters.
  std::optional<std::string> token() { return settings::get_sync_config(*app).token; }
};

TEST_F(DeepLinkTest, ConnectLinks) {
  struct Case {
    std::string url;
    // Empty when the link must store nothing.
    std::optional<std::string> stored;
  };
  const std::string longest(kMaxTokenBytes, 'k');
  // Pairs are split first and decoded afterwards, keys included: %6B is "k", so "to%6Ben" is the
  // token key. A pair splits at its first "=", which leaves "a=b=c" whole as a value. %2B gives a
  // real plus, while a bare "+" becomes a space and gets the token refused.
  const std::vector<Case> cases = {
      {"kvn://connect?token=abc", "abc"},
      {"kvn://connect?token=first&token=second", "first"},
      {"kvn://connect?a=1&token=x%2By%2fz", "x+y/z"},
      // Form data, decoded leniently: nothing in other pairs hides the token.
      {"kvn://connect?flag&token=abc", "abc"},
      {"kvn://connect?a=1&&token=abc", "abc"},
      {"kvn://connect?&&token=abc&&", "abc"},
      {"kvn://connect?x=%zz&token=abc", "abc"},
      {"kvn://connect?x=%&token=abc", "abc"},
      {"kvn://connect?x=%E9&token=abc", "abc"},
      {"kvn://connect?==&=v&token=abc", "abc"},
      {"kvn://connect?to%6Ben=encoded-key", "encoded-key"},
      {"kvn://connect?token=a=b=c", "a=b=c"},
      {"kvn://connect?token=100%zz", "100%zz"},  // a bad escape stays as written
      {"kvn://connect?token", std::nullopt},      // a bare key has an empty value
      {"kvn://connect?token&token=abc", std::nullopt},  // the first "token" counts
      {"kvn://connect?tokens=abc&xtoken=abc", std::nullopt},
      // Only header-safe tokens: printable ASCII, no spaces, at most 4096 bytes.
      {"kvn://connect?token=%20spaced%20", std::nullopt},
      {"kvn://connect?token=a+b", std::nullopt},  // "+" is a space in form data
      {"kvn://connect?token=abc%0D%0AX-Injected:%201", std::nullopt},
      {"kvn://connect?token=abc%0A", std::nullopt},
      {"kvn://connect?token=abc%09", std::nullopt},
      {"kvn://connect?token=abc%00", std::nullopt},
      {"kvn://connect?token=abc%7F", std::nullopt},
      {"kvn://connect?token=caf%C3%A9", std::nullopt},
      {"kvn://connect?token=%E2%82%AC", std::nullopt},
      {"kvn://connect?token=!~%22%27%3C%3E", "!~\"'<>"},
      {"KVN://connect?token=upper-scheme", "upper-scheme"},
      {"kvn://connect:99/some/path?token=p#frag", "p"},
      {"kvn://connect?token=", std::nullopt},
      {"kvn://connect?other=1", std::nullopt},
      {"kvn://connect", std::nullopt},
      {"kvn://CONNECT?token=abc", std::nullopt},  // the host is not case-folded
      {"kvn://other?token=abc", std::nullopt},
      {"https://connect?token=abc", std::nullopt},
      {"kvn://connect?token=%FF", std::nullopt},  // not ASCII once decoded
  };
  for (const auto& c : cases) {
    // Starts each case without a token, or one stored by an earlier case could pass for this
    // one's.
    app->try_state<settings::SharedSettings>()->settings = {};
    app->clear_emitted();
    on_deep_link_urls(*app, Json::array({c.url}).dump());
    EXPECT_EQ(token(), c.stored) << c.url;
    EXPECT_EQ(app->emitted("kvn://connected").size(), c.stored ? 1u : 0u) << c.url;
    // The file is read only in this branch, because it is not reset between cases and may still
    // hold an earlier token.
    if (c.stored) {
      EXPECT_TRUE(settings::get_sync_config(*app).enabled);
      // The event carries no token; a listener has to ask for the sync config.
      EXPECT_TRUE(app->emitted("kvn://connected")[0].payload.is_null());
      EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->overlay_token, c.stored);
    }
  }
}

TEST_F(DeepLinkTest, BatchesAreAppliedInOrderOrDroppedWhole) {
  // Both links are applied, each with its own event, and the later token replaces the earlier.
  on_deep_link_urls(*app, R"(["kvn://connect?token=one","kvn://connect?token=two"])");
  EXPECT_EQ(token(), "two");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 2u);
  // In the first two reports a good link stands before the bad item and still is not stored, so
  // the whole list has to be checked before any link is applied. The others are not a JSON array:
  // a bare string, broken JSON and an object.
  for (const char* report : {R"(["kvn://connect?token=three","not a url"])", R"(["kvn://connect?token=three",5])",
                             R"("kvn://connect?token=three")", "[", R"({"url":"kvn://connect?token=three"})"}) {
    on_deep_link_urls(*app, report);
    EXPECT_EQ(token(), "two") << report;
  }
  EXPECT_EQ(app->emitted("kvn://connected").size(), 2u);
}

TEST_F(DeepLinkTest, PastedTokenIsTrimmed) {
  // Trimming covers Unicode spaces as well as ASCII: U+3000 and a space go at the front, a newline
  // and U+00A0 at the end. The dot inside stays.
  EXPECT_TRUE(call("set_overlay_token", {{"token", "\u3000 tok.en\n\u00a0"}}).ok());
  EXPECT_EQ(token(), "tok.en");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 1u);
  // Nothing is left of either after trimming, which gives an error of its own, distinct from
  // "invalid token".
  for (const char* blank : {"", " \t\u2003\u3000 "}) {
    auto reply = call("set_overlay_token", {{"token", blank}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "empty token");
  }
  EXPECT_EQ(token(), "tok.en");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 1u);
}

TEST_F(DeepLinkTest, PastedTokenThatNoHeaderCanCarryIsRefused) {
  ASSERT_TRUE(call("set_overlay_token", {{"token", "kept"}}).ok());
  // Only the ends are trimmed, so a space or control character inside still refuses the token. The
  // explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  for (const std::string& bad : std::vector<std::string>{"tok en", "abc\r\nX-Injected: 1", "ab\rc", "a\tb", std::string("a\0b", 3),
                                std::string("a\x7f"), std::string("caf\u00e9"), std::string("\u20ac"),
                                std::string(kMaxTokenBytes + 1, 'k')}) {
    auto reply = call("set_overlay_token", {{"token", bad}});
    ASSERT_FALSE(reply.ok()) << bad;
    EXPECT_EQ(reply.error(), "invalid token") << bad;
  }
  EXPECT_EQ(token(), "kept");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 1u);
  EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->overlay_token, "kept");
  // Exactly kMaxTokenBytes is still allowed; one byte more was refused above.
  EXPECT_TRUE(call("set_overlay_token", {{"token", std::string(kMaxTokenBytes, 'k')}}).ok());
}

TEST_F(DeepLinkTest, ATokenKeptUncheckedIsMarkedUntilOneIsCheckedAndTheMarkSurvivesARestart) {
  struct Step {
    Json args;
    const char* config;  // get_sync_config afterwards
    bool marked_on_disk;
  };
  // The steps build on each other. Leaving "checked" out means the same as true, and the config
  // names the key only when it is false. The third step shows that a checked token clears the mark
  // of the second; the fourth sets it again for the checks after the loop.
  const std::vector<Step> steps = {
      {{{"token", "first"}}, R"({"token":"first","enabled":true})", false},
      {{{"token", "second"}, {"checked", false}}, R"({"token":"second","enabled":true,"checked":false})", true},
      {{{"token", "third"}, {"checked", true}}, R"({"token":"third","enabled":true})", false},
      {{{"token", "fourth"}, {"checked", false}}, R"({"token":"fourth","enabled":true,"checked":false})", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args.dump());
    ASSERT_TRUE(call("set_overlay_token", s.args).ok());
    EXPECT_EQ(call("get_sync_config").result().dump(), s.config);
    EXPECT_EQ(read_file(settings_file()).find("\"token_unchecked\": true") != std::string::npos, s.marked_on_disk);
  }
  // A "checked" of the wrong type refuses the whole call, so the token that came with it is not
  // stored either.
  EXPECT_FALSE(call("set_overlay_token", {{"token", "fifth"}, {"checked", "no"}}).ok());
  EXPECT_EQ(token(), "fourth");
  // Read back at the next start; a mark without a token means nothing.
  EXPECT_TRUE(settings::parse_file_text(read_file(settings_file()))->token_unchecked);
  EXPECT_FALSE(settings::parse_file_text(R"({"token_unchecked": true})")->token_unchecked);
  // A connect link comes from the service itself: checked.
  on_deep_link_urls(*app, R"(["kvn://connect?token=linked"])");
  // The linked token replaces "fourth" and clears its mark too.
  EXPECT_EQ(call("get_sync_config").result().dump(), R"({"token":"linked","enabled":true})");
}

}  // namespace
}  // namespace kvn::test
