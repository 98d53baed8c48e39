/*
 * Checks that Arguments keeps readable copies while it wipes the links from the memory it was
 * given. The test builds its own writable argv, because the constructor overwrites it in place,
 * and then compares both the copies and the original bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arguments.hpp"

namespace {

TEST(Arguments, LinksAreCopiedAndBlankedInPlaceEverythingElseIsKept) {
  std::vector<std::string> given = {"kvn-overlay", "--automation", "kvn://connect?token=secret", "history",
                                    "list", "KVN:opaque", "/path/to:file", "a+b.c-d:x", "1abc:x", ""};
  std::vector<std::vector<char>> storage;
  for (auto& g : given) storage.emplace_back(g.begin(), g.end()), storage.back().push_back('\0');
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  kvn_desktop::Arguments args(static_cast<int>(given.size()), argv.data());
  ASSERT_EQ(args.argc(), static_cast<int>(given.size()));
  for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(args.argv()[i], given[i]);
  EXPECT_EQ(args.argv()[given.size()], nullptr);

  // "KVN:opaque" and "a+b.c-d:x" are blanked because a letter followed by scheme characters and a
  // colon is enough. "/path/to:file" starts with a slash and "1abc:x" with a digit, so they stay.
  const std::vector<bool> blanked = {false, false, true, false, false, true, false, true, false, false};
  for (std::size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(given[i]);
    if (blanked[i]) {
      // Every byte of the original is gone, its length kept.
      EXPECT_EQ(storage[i], std::vector<char>(given[i].size() + 1, '\0'));
    } else {
      EXPECT_STREQ(storage[i].data(), given[i].c_str());
    }
  }
}

}  // namespace
