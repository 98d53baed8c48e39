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

  // Duos rounds count part by part: each board the team sends in is a fight of its own,
  // scored on its own result.
  int fights = 0, modeled = 0;
  double brier = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto fight = nlohmann::json::parse(line);
    if (fight.contains("summary")) continue;
    ++fights;
    if (!fight.at("modeled").get<bool>()) continue;
    ++modeled;
    brier += fight.at("brier").get<double>();
    if (fight.at("impossible").get<bool>())
      ADD_FAILURE() << "impossible: " << fight.at("file") << " round " << fight.at("round");
  }
  if (fights == 0) GTEST_SKIP() << "no fights with their results in " << KVN_CORPUS_DIR;
  EXPECT_GE(static_cast<double>(modeled) / fights, 0.8);
  EXPECT_LE(brier / std::max(modeled, 1), 0.30);
}

}  // namespace
