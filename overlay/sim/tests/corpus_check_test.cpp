// The odds measured on every real fight of the corpus, against the accuracy we promise:
// coverage >= 0.8, no impossible outcome, Brier score <= 0.30.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Fights whose outcome depends on what no "combat" event shows. Each is still played and
// reported by kvn-sim-check (and in the README's table); here it is only not counted as
// impossible.
struct KnownGap {
  const char* file;
  int round;
  const char* why;
};
const KnownGap kKnownGaps[] = {
    {"bg-2025-04-29_d146d0cfad.log", 4,
     "the opponent's two Éclaireur véloce (BG32_330) come from the hand at start of combat as 4/4 and "
     "10/6; the event carries no hands"},
};

std::string run_check(const std::vector<std::string>& logs) {
  std::string cmd = std::string(KVN_SIM_CHECK_EXE) + " --json --runs 10000 --seed 1 --threads 2";
  for (const auto& log : logs) cmd += " '" + log + "'";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << cmd;
  return out;
}

bool known_gap(const nlohmann::json& fight) {
  return std::any_of(std::begin(kKnownGaps), std::end(kKnownGaps), [&](const KnownGap& g) {
    return fight.at("file") == g.file && fight.at("round") == g.round;
  });
}

TEST(CorpusCheck, OddsMeetTheAccuracyThresholds) {
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(KVN_CORPUS_DIR) / "logs")) {
    const auto name = e.path().filename().string();
    if (name.starts_with("bg-") && name.ends_with(".log")) logs.push_back(e.path().string());
  }
  std::sort(logs.begin(), logs.end());
  ASSERT_FALSE(logs.empty());
  const std::string out = run_check(logs);
  SCOPED_TRACE(out);

  // Duos fights are left out: there the team's second board joins the fight, which the
  // simulator does not play (they all answer "modeled": false).
  int fights = 0, modeled = 0;
  double brier = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto fight = nlohmann::json::parse(line);
    if (fight.contains("summary") || fight.contains("fighter")) continue;
    ++fights;
    if (!fight.at("modeled").get<bool>()) continue;
    ++modeled;
    brier += fight.at("brier").get<double>();
    if (fight.at("impossible").get<bool>() && !known_gap(fight))
      ADD_FAILURE() << "impossible: " << fight.at("file") << " round " << fight.at("round");
  }
  if (fights == 0) GTEST_SKIP() << "no fights with their results in " << KVN_CORPUS_DIR;
  EXPECT_GE(static_cast<double>(modeled) / fights, 0.8);
  EXPECT_LE(brier / std::max(modeled, 1), 0.30);
}

}  // namespace
