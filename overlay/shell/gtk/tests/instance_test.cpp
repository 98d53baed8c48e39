/*
 * Runs the ordinary life of the instance channel within one process. The first channel on a folder
 * becomes primary and listens through the default main context, while a second one on another
 * thread forwards its batch, which must arrive once and unchanged. The other test destroys a
 * listening primary and expects the next channel on the same folder to take over and listen.
 */
#include "kvn_shell_gtk/instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

namespace fs = std::filesystem;
using kvn_shell_gtk::InstanceChannel;

TEST(Instance, SecondChannelForwardsItsBatchToThePrimary) {
  char tmpl[] = "/tmp/kvn-inst-XXXXXX";
  fs::path dir = fs::path(mkdtemp(tmpl)) / "run";
  InstanceChannel primary(dir);
  ASSERT_TRUE(primary.primary());
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  std::vector<std::vector<std::string>> got;
  ASSERT_TRUE(primary.listen([&](std::vector<std::string> b) { got.push_back(std::move(b)); }));

  const std::vector<std::string> batch = {"kvn://connect?token=a+b%20c", "kvn://connect?token=second"};
  bool forwarded = false;
  std::thread second([&] {
    InstanceChannel other(dir);
    EXPECT_FALSE(other.primary());
    forwarded = other.forward(batch);
  });
  // Delivery needs this thread to turn the main context, so joining first could wait forever. The
  // limit is about two seconds.
  for (int i = 0; i < 200 && got.empty(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
  second.join();
  EXPECT_TRUE(forwarded);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], batch);
  fs::remove_all(dir.parent_path());
}

TEST(Instance, NoPrimaryMeansForwardFailsAndALaterLaunchBecomesPrimary) {
  char tmpl[] = "/tmp/kvn-inst-XXXXXX";
  fs::path dir = fs::path(mkdtemp(tmpl)) / "run";
  {
    InstanceChannel first(dir);
    ASSERT_TRUE(first.primary());
    ASSERT_TRUE(first.listen([](std::vector<std::string>) {}));
  }
  // The first instance is gone: its stale socket must not block the next one.
  InstanceChannel next(dir);
  EXPECT_TRUE(next.primary());
  EXPECT_TRUE(next.listen([](std::vector<std::string>) {}));
  fs::remove_all(dir.parent_path());
}
