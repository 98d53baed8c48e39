// Every real log gives exactly its recorded event stream: the repository's own
// logs always, and the larger collection beside the checkout where there is one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

struct CorpusLog {
  fs::path base;  // the log without ".log"
};

std::vector<CorpusLog> logs_in(const fs::path& corpus) {
  std::vector<CorpusLog> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(corpus / "logs", ec)) {
    if (e.path().extension() == ".log") logs.push_back({e.path().parent_path() / e.path().stem()});
  }
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return logs;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The larger collection, when it is not the repository's own set.
std::vector<CorpusLog> shared_logs() {
  if (same_folder(KVN_CORPUS_DIR, KVN_REPO_CORPUS_DIR)) return {};
  return logs_in(KVN_CORPUS_DIR);
}

class Corpus : public testing::TestWithParam<CorpusLog> {};

TEST_P(Corpus, EventsMatchGoldenByteForByte) {
  const fs::path& base = GetParam().base;
  const std::string log = kvn_test::read_all(base.string() + ".log");
  const std::string golden = kvn_test::read_all(base.string() + ".events.jsonl");
  ASSERT_FALSE(log.empty());

  kvn_parser::Parser parser;
  kvn_test::feed_text(parser, log);
  parser.end_batch();
  // The goldens hold the recognisers' events; the board's have goldens of their own.
  std::string got;
  for (const auto& e : parser.events()) {
    if (!kvn_parser::is_board_event(e)) got += kvn_parser::to_json(e) + "\n";
  }
  EXPECT_EQ(got, golden);
}

// The command-line tool prints the same stream for the file.
TEST_P(Corpus, KvnParsePrintsTheGoldenStream) {
  const fs::path& base = GetParam().base;
  const std::string golden = kvn_test::read_all(base.string() + ".events.jsonl");
  char tmpl[] = "/tmp/kvn-corpus-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string cmd = std::string(KVN_PARSE_EXE) + " '" + base.string() + ".log' >" + (dir / "out").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(kvn_test::without_board_events(kvn_test::read_all((dir / "out").string())), golden);
  fs::remove_all(dir);
}

std::string test_name(const testing::TestParamInfo<CorpusLog>& info) {
  std::string n = info.param.base.filename().string();
  std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(Repository, Corpus, testing::ValuesIn(logs_in(KVN_REPO_CORPUS_DIR)), test_name);
INSTANTIATE_TEST_SUITE_P(Logs, Corpus, testing::ValuesIn(shared_logs()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

TEST(RepositoryCorpus, HasTheLogsItsToolsNeed) {
  for (const char* name : {"bg-2021-12-01_37ba6378b1", "bg-2020-09-08_6ba5467449", "bg-2019-11-10_6658205029",
                           "constructed-2025-warrior", "bg-2024-oridata-crlf"}) {
    const fs::path base = fs::path(KVN_REPO_CORPUS_DIR) / "logs" / name;
    EXPECT_TRUE(fs::is_regular_file(base.string() + ".log")) << name;
    EXPECT_TRUE(fs::is_regular_file(base.string() + ".events.jsonl")) << name;
  }
}

// The repository's copies are the shared collection's files, byte for byte.
TEST(RepositoryCorpus, CopiesMatchTheSharedCollection) {
  const auto shared = shared_logs();
  if (shared.empty()) GTEST_SKIP() << "no shared collection beside the checkout";
  for (const auto& [base] : logs_in(KVN_REPO_CORPUS_DIR)) {
    const fs::path other = fs::path(KVN_CORPUS_DIR) / "logs" / base.filename();
    for (const char* ext : {".log", ".events.jsonl", ".combats.jsonl"}) {
      if (!fs::exists(base.string() + ext)) continue;
      EXPECT_EQ(kvn_test::read_all(base.string() + ext), kvn_test::read_all(other.string() + ext))
          << base.filename() << ext;
    }
  }
}

}  // namespace
