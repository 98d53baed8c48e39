// Whole lines out of uneven reads; overlong lines dropped whole.
#include <gtest/gtest.h>

#include "kvn_parser/line_assembler.hpp"

namespace {

using Lines = std::vector<std::string>;

// One assembler takes all the reads, so a partial line carries over to the next. finish is not
// called, so an unterminated tail does not show up in the result.
Lines assemble(const Lines& reads, std::size_t cap = kvn_parser::LineAssembler::default_max_line) {
  kvn_parser::LineAssembler a(cap);
  Lines out;
  for (const auto& r : reads) a.push(r, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(LineAssembler, FeedsOnlyCompletedLinesWithTheirTerminator) {
  struct Case {
    Lines reads;
    Lines lines;
  };
  const Case cases[] = {
      {{"a\nb\r\n"}, {"a\n", "b\r\n"}},
      {{"par", "tial", " line\nnext"}, {"partial line\n"}},
      {{"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9\n"}},  // a UTF-8 sequence cut by the read
      {{"\n\n"}, {"\n", "\n"}},
      {{"no newline yet"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.reads), c.lines);
}

TEST(LineAssembler, DropsALineLongerThanTheCapAndResumesAfterIt) {
  // The overlong line spans three reads: dropping must go on across them until its newline.
  EXPECT_EQ(assemble({"ok\n0123456789", "0123456789", "01\nafter\n"}, 10), (Lines{"ok\n", "after\n"}));
  EXPECT_EQ(assemble({"0123456789\n", "x\n"}, 10), (Lines{"x\n"}));  // 11 bytes with its newline
  // Nine digits and the newline make exactly 10 bytes, which still fits.
  EXPECT_EQ(assemble({"012345678\n"}, 10), (Lines{"012345678\n"}));
  EXPECT_EQ(assemble({"0123", "45678\n"}, 10), (Lines{"012345678\n"}));
  // The cap is passed only by the second read: 4 bytes held plus 7 more make 11.
  EXPECT_EQ(assemble({"0123", "456789\n", "y\n"}, 10), (Lines{"y\n"}));
}

TEST(LineAssembler, PendingMemoryStaysBounded) {
  kvn_parser::LineAssembler a(1000);
  const std::string chunk(300, 'x');
  // The fourth chunk would bring the line to 1200 bytes, past the cap; the other 96 must not be
  // stored either.
  for (int i = 0; i < 100; ++i) {
    a.push(chunk, [](std::string_view) { FAIL(); });
    EXPECT_LE(a.pending_size(), 1000u);
  }
  EXPECT_TRUE(a.discarding());
  std::string got;
  // The first newline only ends the overlong line, so "tail" is dropped with it.
  a.push("tail\nfine\n", [&](std::string_view l) { got += l; });
  EXPECT_EQ(got, "fine\n");
}

TEST(LineAssembler, FinishHandsOverTheLastUnterminatedLine) {
  kvn_parser::LineAssembler a;
  Lines out;
  // The last line reaches the callback without a newline, unlike those from push.
  const auto take = [&](std::string_view l) { out.emplace_back(l); };
  a.push("one\ntwo", take);
  a.finish(take);
  EXPECT_EQ(out, (Lines{"one\n", "two"}));
}

}  // namespace
