#include "kvn_shell_gtk/size_restore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvn_shell_gtk::SizeRestore;

constexpr std::int64_t kMs = 1000;

struct Step {
  enum Kind { Configure, Retarget } kind;
  int w, h;
  std::int64_t at_ms;
  bool ask = false;  // Configure: whether the restored size is asked for again
};

// Each case starts a restore to 340 x 760 at t = 0, as the banner's end does,
// then feeds the window's configure events in order.
TEST(SizeRestore, AsksAgainOnlyWhileOldSizesArriveAndBounded) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"the window manager's late answers carry the banner's size, then the restore lands",
       {{Step::Configure, 1190, 160, 10, true},
        {Step::Configure, 1190, 320, 20, true},
        {Step::Configure, 340, 760, 30, false},
        // Done: later sizes are the user's or the document's.
        {Step::Configure, 1190, 320, 40, false}}},
      {"a window manager that never grants the size is asked a bounded number of times",
       [] {
         std::vector<Step> s;
         for (int i = 0; i < SizeRestore::kMaxAsks; ++i) s.push_back({Step::Configure, 1190, 320, 10 + i, true});
         s.push_back({Step::Configure, 1190, 320, 100, false});
         s.push_back({Step::Configure, 1190, 160, 110, false});
         return s;
       }()},
      {"events after the follow period are left alone",
       {{Step::Configure, 1190, 160, SizeRestore::kFollowUs / kMs + 1, false},
        {Step::Configure, 1190, 160, SizeRestore::kFollowUs / kMs + 2, false}}},
      {"a newer size request becomes the size to reach",
       {{Step::Configure, 1190, 160, 10, true},
        {Step::Retarget, 340, 500, 15},
        {Step::Configure, 340, 760, 20, true},
        {Step::Configure, 340, 500, 30, false},
        {Step::Configure, 1190, 160, 40, false}}},
      {"the window already at the size ends it at once",
       {{Step::Configure, 340, 760, 10, false}, {Step::Configure, 1190, 160, 20, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SizeRestore r;
    r.start(340, 760, 0);
    int i = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(i++));
      if (s.kind == Step::Retarget) {
        r.retarget(s.w, s.h);
        continue;
      }
      EXPECT_EQ(r.configure(s.w, s.h, s.at_ms * kMs), s.ask) << s.w << "x" << s.h;
    }
  }
}

TEST(SizeRestore, IdleUntilStartedAndAfterStop) {
  SizeRestore r;
  EXPECT_FALSE(r.configure(1190, 160, 0));
  r.retarget(340, 760);  // nothing to follow: stays idle
  EXPECT_FALSE(r.active());
  EXPECT_FALSE(r.configure(1190, 160, 0));
  r.start(340, 760, 0);
  EXPECT_TRUE(r.configure(1190, 160, 1));
  EXPECT_EQ(r.width(), 340);
  EXPECT_EQ(r.height(), 760);
  r.stop();
  EXPECT_FALSE(r.configure(1190, 160, 2));
  // A new start gives the full number of asks again.
  r.start(340, 760, 10 * kMs);
  for (int i = 0; i < SizeRestore::kMaxAsks; ++i) EXPECT_TRUE(r.configure(1190, 160, 10 * kMs + i));
  EXPECT_FALSE(r.configure(1190, 160, 20 * kMs));
}

}  // namespace
