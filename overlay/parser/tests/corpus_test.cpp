// Every real log of the corpus gives exactly its recorded event stream.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_logs() {
  std::vector<std::string> names;
  const fs::path dir = fs::path(KVN_CORPUS_DIR) / "logs";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".log") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, EventsMatchGoldenByteForByte) {
  const fs::path base = fs::path(KVN_CORPUS_DIR) / "logs" / GetParam();
  const std::string log = kvn_test::read_all(base.string() + ".log");
  const std::string golden = kvn_test::read_all(base.string() + ".events.jsonl");
  ASSERT_FALSE(log.empty());

  kvn_parser::Parser parser;
  kvn_test::feed_text(parser, log);
  std::string got;
  for (const auto& e : parser.events()) got += kvn_parser::to_json(e) + "\n";
  EXPECT_EQ(got, golden);
}

// The command-line tool prints the same stream for the file.
TEST_P(Corpus, KvnParsePrintsTheGoldenStream) {
  const fs::path base = fs::path(KVN_CORPUS_DIR) / "logs" / GetParam();
  const std::string golden = kvn_test::read_all(base.string() + ".events.jsonl");
  char tmpl[] = "/tmp/kvn-corpus-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string cmd = std::string(KVN_PARSE_EXE) + " '" + base.string() + ".log' >" + (dir / "out").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(kvn_test::read_all((dir / "out").string()), golden);
  fs::remove_all(dir);
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Logs, Corpus, testing::ValuesIn(corpus_logs()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

}  // namespace
