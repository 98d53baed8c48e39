/*
 * Exercises both ends of the link pipe within one process, without an exec between them.
 * pass_links leaves its descriptor number in this process's environment, where take_passed_links
 * finds it. The tests share that variable, so each sets or clears it before relying on it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link_pipe.hpp"

namespace {

using kvn_desktop::pass_links;
using kvn_desktop::take_passed_links;

// F_GETFD fails on a closed descriptor and changes nothing on an open one.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(LinkPipe, LinksGoThroughThePipeOnceAndLeaveNoTrace) {
  // The second link is longer than the 4096-byte read buffer, so it comes back whole only if
  // several reads are joined.
  const std::vector<std::string> links = {"kvn://connect?token=a%20b", "kvn://connect?token=" + std::string(5000, 'x')};
  ASSERT_EQ(pass_links(links), std::nullopt);
  const char* var = std::getenv("KVN_LINKS_FD");
  ASSERT_NE(var, nullptr);
  const int fd = std::atoi(var);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the reading end must survive exec";

  EXPECT_EQ(take_passed_links(), links);
  EXPECT_EQ(std::getenv("KVN_LINKS_FD"), nullptr);
  EXPECT_FALSE(is_open(fd));
  EXPECT_TRUE(take_passed_links().empty()) << "read once";
}

TEST(LinkPipe, OnlyAPipeOfOursIsRead) {
  // Not a number, a standard stream, a closed descriptor, a regular file.
  for (const char* value : {"", "x", "3x", "0", "2", "99999", "-4"}) {
    SCOPED_TRACE(value);
    ::setenv("KVN_LINKS_FD", value, 1);
    // Each of these values already fails the number check: "99999" is above the 65535 limit and
    // "-4" is below 3.
    EXPECT_TRUE(take_passed_links().empty());
    EXPECT_EQ(std::getenv("KVN_LINKS_FD"), nullptr);
  }
  char name[] = "/tmp/kvn-links-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "kvn://connect?token=f\n", 22), 22);
  ::lseek(file, 0, SEEK_SET);
  ::setenv("KVN_LINKS_FD", std::to_string(file).c_str(), 1);
  // This descriptor is open and its number is acceptable, so it is the file type test that turns
  // it away.
  EXPECT_TRUE(take_passed_links().empty());
  ::close(file);
  ::unlink(name);

  // A pipe whose writer is still open: what is there is taken, nothing waited for.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "kvn://a\n", 8), 8);
  ::setenv("KVN_LINKS_FD", std::to_string(fds[0]).c_str(), 1);
  EXPECT_EQ(take_passed_links(), std::vector<std::string>{"kvn://a"});
  ::close(fds[1]);
}

TEST(LinkPipe, TooMuchIsRefusedBeforeAnythingIsPassed) {
  ::unsetenv("KVN_LINKS_FD");
  const auto error = pass_links({std::string(kvn_desktop::kMaxLinkBytes + 1, 'k')});
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("too long"), std::string::npos);
  // The size is checked before the pipe is made, so a refused batch leaves no variable behind.
  EXPECT_EQ(std::getenv("KVN_LINKS_FD"), nullptr);
}

}  // namespace
