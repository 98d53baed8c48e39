// Parser throughput on the corpus' Battlegrounds logs, repeated to ~100 MB,
// beside the floor of any line reader: finding every newline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvn_parser/board.hpp"
#include "kvn_parser/card_names.hpp"
#include "kvn_parser/game_key.hpp"
#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"

namespace {

// Built on the first call and kept for the life of the process, so the benchmarks that use it
// measure the same bytes. They call it before their timed loop, which keeps the file reading out
// of the figures.
const std::string& corpus() {
  static const std::string text = [] {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(KVN_CORPUS_DIR) / "logs")) {
      const auto name = e.path().filename().string();
      if (name.starts_with("bg-") && name.ends_with(".log")) files.push_back(e.path());
    }
    // A directory iterator promises no order; sorting gives the same text on each run.
    std::sort(files.begin(), files.end());
    std::string one;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      one += s.str();
      // Ends a log that lacks a final newline, so its last line does not run into the first line
      // of the next log.
      if (!one.empty() && one.back() != '\n') one += '\n';
    }
    // Whole copies are added until the text holds at least 100 * 2^20 = 104857600 bytes, so it can
    // overshoot by up to one copy: logs of 30 MiB together would give four copies, 120 MiB.
    std::string all;
    while (all.size() < (100u << 20)) all += one;
    return all;
  }();
  return text;
}

void BM_CountNewlines(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // memchr returns null once no newline is left, also for a remaining length of 0, which ends
    // the loop. Each hit moves `p` one past the newline, so none is counted twice.
    while (const void* nl = std::memchr(p, '\n', end - p)) {
      ++lines;
      p = static_cast<const char*>(nl) + 1;
    }
    // Keeps the compiler from dropping the loop, whose count is not used otherwise.
    benchmark::DoNotOptimize(lines);
  }
  // Each iteration goes over the whole text, so iterations times its size is the number of bytes
  // handled, from which the library reports the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountNewlines)->Unit(benchmark::kMillisecond);

void BM_ParseCorpus(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    // A new parser and assembler for each iteration, so no state carries over from the previous
    // pass. Their construction is part of the measured time; BM_ParserCreate shows the parser's
    // share.
    kvn_parser::Parser parser;
    kvn_parser::LineAssembler lines;
    // The text goes in as a single push, so lines split between two pushes are not measured here.
    lines.push(text, [&](std::string_view line) { parser.feed_line(line); });
    benchmark::DoNotOptimize(parser.events().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// The board tracker alone, over the same lines (it reads the PowerTaskList ones).
void BM_BoardTracker(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    kvn_parser::BoardTracker board;
    kvn_parser::LineAssembler lines;
    std::size_t events = 0;
    lines.push(text, [&](std::string_view line) {
      board.feed_line(line);
      // Events are taken out as they appear, so collecting them is part of the measured cost, and
      // their total gives the pass a result to keep.
      if (board.has_events()) events += board.take_events().size();
    });
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoardTracker)->Unit(benchmark::kMillisecond);

// What the watcher adds beside the parser: the card names (each card learnt
// once) and the digest of each game's opening lines.
void BM_ParseCorpusWithNamesAndKey(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    kvn_parser::Parser parser;
    kvn_parser::CardNameLearner names;
    kvn_parser::OpeningDigest opening;
    kvn_parser::LineAssembler lines;
    // All three consumers see each line in the same pass, so the difference from BM_ParseCorpus is
    // the cost of names and digest together. The two benchmarks below measure them one at a time.
    lines.push(text, [&](std::string_view line) {
      opening.feed_line(line);
      names.feed_line(line);
      parser.feed_line(line);
    });
    benchmark::DoNotOptimize(parser.events().size() + names.size() + opening.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCorpusWithNamesAndKey)->Unit(benchmark::kMillisecond);

// Still includes splitting the text into lines, as the other passes with a LineAssembler do, so
// compare it with those rather than with zero.
void BM_CardNamesAlone(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    kvn_parser::CardNameLearner names;
    kvn_parser::LineAssembler lines;
    lines.push(text, [&](std::string_view line) { names.feed_line(line); });
    benchmark::DoNotOptimize(names.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CardNamesAlone)->Unit(benchmark::kMillisecond);

// Feeds every line of the text, not just the openings, so it also shows what the digest costs on
// the lines in between.
void BM_OpeningDigestAlone(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    kvn_parser::OpeningDigest opening;
    kvn_parser::LineAssembler lines;
    lines.push(text, [&](std::string_view line) { opening.feed_line(line); });
    benchmark::DoNotOptimize(opening.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpeningDigestAlone)->Unit(benchmark::kMillisecond);

// Times creating and destroying a parser that is fed nothing; no byte count is set, as no text is
// read. Passing the address to DoNotOptimize keeps the otherwise unused object from being removed.
void BM_ParserCreate(benchmark::State& state) {
  for (auto _ : state) {
    kvn_parser::Parser parser;
    benchmark::DoNotOptimize(&parser);
  }
}
BENCHMARK(BM_ParserCreate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
