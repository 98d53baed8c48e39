// Arbitrary bytes, split into lines, go to the parser, to the line assembler in
// uneven reads, and to each hand-written matcher beside its RE2 pattern.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "fast_check.hpp"
#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"
#include "text_search.hpp"
#include "utf8.hpp"

namespace {

struct Reference {
  Reference() {
    for (const auto& c : kvn_parser::fast::checked_matchers()) {
      res.push_back(std::make_unique<RE2>(kvn_parser::pattern::unicode_pattern(c.pattern),
                                          kvn_parser::fast::checked_options()));
    }
  }
  std::vector<std::unique_ptr<RE2>> res;
};

void check_matchers(std::string_view raw) {
  static const Reference ref;
  std::string repaired;
  std::string_view line = raw;
  if (!kvn_parser::utf8::is_valid(raw)) {
    kvn_parser::utf8::replace_invalid(raw, repaired);
    line = repaired;
  }
  const auto& all = kvn_parser::fast::checked_matchers();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string why = kvn_parser::fast::disagreement(all[i], *ref.res[i], line);
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Compiling the recognisers takes milliseconds, so most inputs reuse one
  // parser and begin with a game start, which resets all per-game state; the
  // rest (first byte divisible by 8) get a fresh parser that has seen no game.
  static std::unique_ptr<kvn_parser::Parser> shared;
  static unsigned uses = 0;
  const bool fresh_parser = size > 0 && data[0] % 8 == 0;
  std::unique_ptr<kvn_parser::Parser> own;
  if (fresh_parser) {
    own = std::make_unique<kvn_parser::Parser>();
  } else if (!shared || ++uses % 256 == 0) {
    shared = std::make_unique<kvn_parser::Parser>();
  }
  kvn_parser::Parser& parser = fresh_parser ? *own : *shared;
  const std::size_t seen = parser.events().size();
  if (!fresh_parser) parser.feed_line("D 00:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(start, end - start);
    parser.feed_line(line);
    check_matchers(line);
    start = end;
  }
  for (const std::string_view needle : {"GameState.", "TAG_CHANGE", " id=", "-", "\n\n", "aa"}) {
    for (std::size_t from : {std::size_t{0}, size / 3, size}) {
      if (kvn_parser::text::find(text, needle, from) != text.find(needle, from)) std::abort();
    }
  }
  parser.end_batch();
  // Newlines inside the text: the lazy parts must not cross them.
  if (text.size() < 4096) check_matchers(text);
  const auto& events = parser.events();
  for (std::size_t i = seen; i < events.size(); ++i) {
    const std::string json = kvn_parser::to_json(events[i]);
    if (!kvn_parser::utf8::is_valid(json)) std::abort();
  }

  // Uneven reads through a small assembler: whole lines come out unchanged,
  // none longer than the cap, and nothing else.
  constexpr std::size_t cap = 64;
  kvn_parser::LineAssembler lines(cap);
  std::string rebuilt;
  std::size_t pos = 0, step = size ? (data[0] % 13) + 1 : 1;
  while (pos < text.size()) {
    const std::size_t n = std::min(step, text.size() - pos);
    lines.push(text.substr(pos, n), [&](std::string_view l) {
      if (l.empty() || l.back() != '\n' || l.size() > cap) std::abort();
      rebuilt += l;
    });
    pos += n;
    step = step * 7 % 251 + 1;  // from one byte to longer than the cap
  }
  if (lines.pending_size() > cap) std::abort();
  lines.finish([&](std::string_view l) { rebuilt += l; });
  std::size_t longest = 0, run = 0;
  for (const char c : text) {
    ++run;
    if (c == '\n') {
      longest = std::max(longest, run);
      run = 0;
    }
  }
  longest = std::max(longest, run);
  if (longest <= cap && rebuilt != text) std::abort();
  return 0;
}
