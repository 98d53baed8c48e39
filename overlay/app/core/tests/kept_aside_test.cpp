// Keeping a file aside: one name form and one time format for every kind.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "kvn_overlay/kept_aside.hpp"

namespace {

using namespace std::chrono;

const auto kWhen = sys_days{year{2026} / 12 / 16} + hours{0} + minutes{5} + seconds{9};

TEST(KeptAside, TheStampIsUtcInTheBasicIsoForm) {
  EXPECT_EQ(kvn::aside_stamp(kWhen), "20261216T000509Z");
}

TEST(KeptAside, TakesTheFirstFreeNameAndStopsAtARealError) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // what `take` says to each name offered, in order
    std::optional<std::string> taken;
    int err;  // errno when nothing was taken
  };
  const std::string base = "settings.json.invalid-20261216T000509Z";
  const std::vector<Case> cases = {
      {"free at once", {0}, base, 0},
      {"the next numbers after taken names", {EEXIST, EEXIST, 0}, base + "-3", 0},
      {"another error gives up", {EEXIST, EACCES}, std::nullopt, EACCES},
      {"ninety-nine taken names give up", std::vector<int>(99, EEXIST), std::nullopt, EEXIST},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    const auto got = kvn::keep_aside(
        "settings.json", "invalid",
        [&](const std::string& name) {
          offered.push_back(name);
          return offered.size() <= c.answers.size() ? c.answers[offered.size() - 1] : 0;
        },
        kWhen);
    EXPECT_EQ(got, c.taken) << c.name;
    if (!got) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
    if (offered.size() > 1) {
      EXPECT_EQ(offered[1], base + "-2") << c.name;
    }
  }
}

}  // namespace
