// The watcher against what happens to a log on disk: truncated or replaced
// when the game restarts, and paths that are not regular files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "watch_util.hpp"

namespace {

using namespace kvn_test::watching;
using Events = std::vector<std::string>;

const std::string kSeeded = R"({"type":"game_start","seed":7})";
std::string seeded_start() {
  return line(kvn_test::create_game()) + line(kvn_test::header_tag("GAME_SEED", "7")) +
         line(kvn_test::game_type("GT_BATTLEGROUNDS"));
}
std::string over() { return line(kvn_test::game_entity("STEP", "FINAL_GAMEOVER")); }
// Lines that publish nothing, to make a log longer than what replaces it.
std::string filler(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line(kvn_test::power("TAG_CHANGE Entity=4 tag=10 value=" + std::to_string(i)));
  return s;
}

// Writes `text` as a new file and moves it over `target`, as a program that
// replaces a file atomically does.
void replace(const fs::path& target, const std::string& text) {
  const fs::path tmp = target.parent_path() / "Power.log.new";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(tmp, target);
}

// Follows a log holding `first`, changes it with `change`, and expects what
// follows to be read from the log's new start with a fresh parser.
void expect_read_again_from_its_start(const std::string& first, const std::function<void(const fs::path&)>& change) {
  TempDir t;
  const fs::path log = t.path / "2025_01_01" / "Power.log";
  append(log, first);
  Follower f(t.path);
  ASSERT_EQ(f.wait_events(1), Events{kStart});
  change(log);
  ASSERT_EQ(f.wait_events(2), (Events{kStart, kSeeded}));
  append(log, over());
  EXPECT_EQ(f.wait_events(3), (Events{kStart, kSeeded, kOver}));
  f.stop();
  EXPECT_EQ(f.wait_done(20s), std::string());
}

TEST(WatchRestart, ALogTruncatedInPlaceIsReadAgainWithAFreshParser) {
  // Shorter than what was read: the old read position lies past its end.
  expect_read_again_from_its_start(bg_start() + filler(50), [](const fs::path& log) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << seeded_start();
  });
}

TEST(WatchRestart, ALogReplacedAtItsPathIsFollowedFromItsStart) {
  // Longer than the old log, so only its identity tells it apart.
  expect_read_again_from_its_start(bg_start(), [](const fs::path& log) { replace(log, seeded_start() + filler(50)); });
}

TEST(WatchRestart, ALogRewrittenInPlacePastWhereItWasReadIsReadAgain) {
  // Truncated and written again beyond the old read position before the
  // watcher looks: one write over the start, so neither the size nor the
  // file's identity tells it apart.
  expect_read_again_from_its_start(bg_start(), [](const fs::path& log) {
    const std::string again = seeded_start() + filler(50);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
    ::close(fd);
  });
}

// What is planted at a Power.log path while the watcher follows an older log.
enum class Plant { fifo, dev_zero_link, link_to_regular };
enum class Where { newer_folder, followed_path };

struct HostileCase {
  const char* name;
  Plant plant;
  Where where;
};

void plant_at(const fs::path& target, Plant what, const fs::path& scratch) {
  // Made beside and moved in, so the watcher never sees it half made.
  const fs::path staged = scratch / "staged";
  switch (what) {
    case Plant::fifo:
      ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0) << std::strerror(errno);
      break;
    case Plant::dev_zero_link:
      fs::create_symlink("/dev/zero", staged);
      break;
    case Plant::link_to_regular:
      append(scratch / "elsewhere.log", seeded_start());
      fs::create_symlink(scratch / "elsewhere.log", staged);
      break;
  }
  fs::create_directories(target.parent_path());
  fs::rename(staged, target);
}

class WatchPlanted : public testing::TestWithParam<HostileCase> {};

TEST_P(WatchPlanted, NeitherHangsNorSpinsAndANewerLogIsStillFollowed) {
  const HostileCase& c = GetParam();
  TempDir t, scratch;
  const fs::path logs = t.path / "Logs";
  const fs::path first = logs / "2025_01_01" / "Power.log";
  append(first, bg_start());
  Follower f(logs);
  ASSERT_EQ(f.wait_events(1), Events{kStart});

  Events want{kStart};
  if (c.where == Where::newer_folder) {
    // A whole folder moved in at once: its listing sees the planted entry.
    const fs::path staging = scratch.path / "2025_01_02";
    fs::create_directories(staging);
    plant_at(staging / "Power.log", c.plant, scratch.path);
    fs::rename(staging, logs / "2025_01_02");
  } else {
    plant_at(first, c.plant, scratch.path);
  }
  if (c.plant == Plant::link_to_regular) {
    // A link to a regular file is a log like any other.
    want.push_back(kSeeded);
    ASSERT_EQ(f.wait_events(want.size()), want);
  } else if (c.where == Where::newer_folder) {
    // The older log is still followed.
    append(first, over());
    want.push_back(kOver);
    ASSERT_EQ(f.wait_events(want.size()), want);
  }

  append(logs / "2025_01_03" / "Power.log", bg_start() + over());
  want.insert(want.end(), {kStart, kOver});
  EXPECT_EQ(f.wait_events(want.size()), want);
  f.stop();
  EXPECT_EQ(f.wait_done(20s), std::string());
}

const HostileCase kPlanted[] = {
    {"fifo_as_a_newer_log", Plant::fifo, Where::newer_folder},
    {"dev_zero_link_as_a_newer_log", Plant::dev_zero_link, Where::newer_folder},
    {"fifo_in_place_of_the_followed_log", Plant::fifo, Where::followed_path},
    {"dev_zero_link_in_place_of_the_followed_log", Plant::dev_zero_link, Where::followed_path},
    {"link_to_a_regular_file_as_a_newer_log", Plant::link_to_regular, Where::newer_folder},
    {"link_to_a_regular_file_in_place_of_the_followed_log", Plant::link_to_regular, Where::followed_path},
};

INSTANTIATE_TEST_SUITE_P(Paths, WatchPlanted, testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// True once this process holds `file` open (the watcher has started on it).
bool wait_until_open(const fs::path& file) {
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(e.path(), link_ec) == file) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(WatchBound, AHugeLogDoesNotHideANewerOne) {
  TempDir t;
  const fs::path huge = t.path / "2025_01_01" / "Power.log";
  append(huge, "");
  // A sparse terabyte: reading it through would take minutes.
  if (::truncate(huge.c_str(), off_t{1} << 40) != 0) GTEST_SKIP() << "no sparse files here";
  Follower f(t.path);
  ASSERT_TRUE(wait_until_open(huge));
  append(t.path / "2025_01_02" / "Power.log", bg_start() + over());
  EXPECT_EQ(f.wait_events(2), (Events{kStart, kOver}));
  f.stop();
  EXPECT_EQ(f.wait_done(20s), std::string());
}

}  // namespace
