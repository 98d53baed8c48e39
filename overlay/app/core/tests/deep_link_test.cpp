#include "test_support.hpp"

namespace kvn::test {
namespace {

class DeepLinkTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    register_state();
  }
  std::optional<std::string> token() { return settings::get_sync_config(*app).token; }
};

TEST_F(DeepLinkTest, ConnectLinks) {
  struct Case {
    const char* url;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"kvn://connect?token=abc", "abc"},
      {"kvn://connect?token=first&token=second", "first"},
      {"kvn://connect?a=1&token=x%2By+z", "x+y z"},
      {"kvn://connect?token=%20spaced%20", " spaced "},  // not trimmed
      {"KVN://connect?token=upper-scheme", "upper-scheme"},
      {"kvn://connect:99/some/path?token=p#frag", "p"},
      {"kvn://connect?token=", std::nullopt},
      {"kvn://connect?other=1", std::nullopt},
      {"kvn://connect", std::nullopt},
      {"kvn://CONNECT?token=abc", std::nullopt},  // the host is not case-folded
      {"kvn://other?token=abc", std::nullopt},
      {"https://connect?token=abc", std::nullopt},
      {"kvn://connect?token=%FF", std::nullopt},  // not UTF-8 once decoded
  };
  for (const auto& c : cases) {
    app->try_state<settings::Store>()->settings = {};
    app->clear_emitted();
    on_deep_link_urls(*app, Json::array({c.url}).dump());
    EXPECT_EQ(token(), c.stored) << c.url;
    EXPECT_EQ(app->emitted("kvn://connected").size(), c.stored ? 1u : 0u) << c.url;
    if (c.stored) {
      EXPECT_TRUE(settings::get_sync_config(*app).enabled);
      EXPECT_TRUE(app->emitted("kvn://connected")[0].payload.is_null());
      EXPECT_EQ(settings::parse_file_text(read_file(settings_file()))->overlay_token, c.stored);
    }
  }
}

TEST_F(DeepLinkTest, BatchesAreAppliedInOrderOrDroppedWhole) {
  on_deep_link_urls(*app, R"(["kvn://connect?token=one","kvn://connect?token=two"])");
  EXPECT_EQ(token(), "two");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 2u);
  for (const char* report : {R"(["kvn://connect?token=three","not a url"])", R"(["kvn://connect?token=three",5])",
                             R"("kvn://connect?token=three")", "[", R"({"url":"kvn://connect?token=three"})"}) {
    on_deep_link_urls(*app, report);
    EXPECT_EQ(token(), "two") << report;
  }
  EXPECT_EQ(app->emitted("kvn://connected").size(), 2u);
}

TEST_F(DeepLinkTest, PastedTokenIsTrimmed) {
  EXPECT_TRUE(call("set_overlay_token", {{"token", "\u3000 tok en\n\u00a0"}}).ok());
  EXPECT_EQ(token(), "tok en");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 1u);
  for (const char* blank : {"", " \t\u2003\u3000 "}) {
    auto reply = call("set_overlay_token", {{"token", blank}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "empty token");
  }
  EXPECT_EQ(token(), "tok en");
  EXPECT_EQ(app->emitted("kvn://connected").size(), 1u);
}

}  // namespace
}  // namespace kvn::test
