// The player's statistics service: "service_url" in settings.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/settings.hpp"

namespace {

using kvn::settings::normalise_service_url;

TEST(ServiceUrl, OnlyAnOriginIsAccepted) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:8470", "http://127.0.0.1:8470"},
           {"http://127.0.0.1:8470/", "http://127.0.0.1:8470"},
           {"https://stats.example.org//", "https://stats.example.org"},
           {"http://[::1]:8470", "http://[::1]:8470"},
           {"https://stats.example.org/api", nullptr},
           {"https://user:pw@stats.example.org", nullptr},
           {"https://stats.example.org?x=1", nullptr},
           {"ftp://stats.example.org", nullptr},
           {"javascript:alert(1)", nullptr},
           {"stats.example.org", nullptr},
           {"http://", nullptr},
           {"https://a b", nullptr},
       }) {
    auto got = normalise_service_url(c.in);
    // The expected text is wrapped in a std::string so that contents are compared, not pointers.
    if (c.out) EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
    else EXPECT_FALSE(got.has_value()) << c.in;
  }
}

TEST(ServiceUrl, KeptInTheSettingsFileOnlyWhenChosen) {
  kvn::settings::Settings s;
  // An unset address must leave no key behind, or the default would look like a choice.
  EXPECT_EQ(kvn::settings::to_file_text(s).find("service_url"), std::string::npos);
  s.service_url = "http://127.0.0.1:8470";
  auto text = kvn::settings::to_file_text(s);
  EXPECT_NE(text.find("\"service_url\": \"http://127.0.0.1:8470\""), std::string::npos);
  EXPECT_EQ(kvn::settings::parse_file_text(text), s);

  // A bad address is dropped; the rest of the file still counts.
  auto bad = kvn::settings::parse_file_text(R"({"opacity": 0.5, "service_url": "file:///etc/passwd"})");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->opacity, 0.5);
  EXPECT_FALSE(bad->service_url.has_value());

  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("kvn-service-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(kvn::settings::save_to(dir / "settings.json", s));
  EXPECT_EQ(kvn::settings::service_url_in(dir / "settings.json"), s.service_url);
  EXPECT_FALSE(kvn::settings::service_url_in(dir / "missing.json").has_value());
  std::filesystem::remove_all(dir);
}

// The variable is cleared first, as a value from the developer's shell would win over the
// argument.
TEST(ServiceUrl, TheEnvironmentComesFirstThenThePlayersChoice) {
  ::unsetenv("KVN_SERVICE_BASE");
  EXPECT_EQ(kvn::web_origins(std::string("http://127.0.0.1:8470")).service_base, "http://127.0.0.1:8470");
  // Compares with the call without an argument, so the test does not depend on what the default
  // address is.
  EXPECT_EQ(kvn::web_origins(std::nullopt).service_base, kvn::web_origins().service_base);
  ::setenv("KVN_SERVICE_BASE", "http://127.0.0.1:9", 1);
  // The same argument as above now loses to the variable.
  EXPECT_EQ(kvn::web_origins(std::string("http://127.0.0.1:8470")).service_base, "http://127.0.0.1:9");
  ::unsetenv("KVN_SERVICE_BASE");
}

}  // namespace
