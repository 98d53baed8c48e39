/*
 * Runs the config fixer on real files, links and FIFOs in a temporary folder and checks what ends
 * up on disk as well as what is reported. The first tests call fix_file on one path. The later
 * ones use the whole chain: diagnose looks at the two config files, fix acts on that diagnosis,
 * and a second diagnose feeds exit_status. The link and FIFO cases share one loop that builds a
 * fresh home and a sibling outside folder per case, and tree_of compares that outside folder
 * before and after.
 */
#include "kvn_overlay/game_config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "kvn_overlay/log_setup.hpp"

#include "log_setup_fixtures.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using namespace kvn::log_setup;
using Outcome = FixResult::Outcome;

TEST(LogSetupDoctor, KeepsTheModeOfTheFileItReplaces) {
  TempDir t;
  make_prefix(t.path() / ".wine");
  const fs::path config = t.path() / kAliceConfig;
  write_file(config, "[Zone]\n");
  ::chmod(config.c_str(), 0640);
  // The 0640 was set with chmod after writing, so the umask had no say in it. Under the common
  // umask of 022 a newly created file would get 0644, so a replacement that did not take over the
  // old mode would show up below.
  const auto r = fix_file(t.path() / ".wine", config, "Power", kPowerSettings, std::chrono::system_clock::now());
  ASSERT_EQ(r.outcome, Outcome::Updated);
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(config), "[Zone]\n\n" + kPowerBlock);
}

TEST(LogSetupDoctor, WritesThroughALinkInsideThePrefixAndIntoFoldersNotMadeYet) {
  TempDir t;
  const fs::path prefix = t.path() / "prefix";
  const fs::path real = prefix / "dotfiles" / "log.config";
  write_file(real, "[Zone]\n");
  const fs::path link = prefix / "Blizzard" / "log.config";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  const auto now = std::chrono::system_clock::now();
  auto r = fix_file(prefix, link, "Power", kPowerSettings, now);
  EXPECT_EQ(r.outcome, Outcome::Updated) << r.error;
  // The write has to land in the link's target. Replacing the path itself, for example by renaming
  // a temporary file over it, would turn the link into a regular file and leave the target with
  // its old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "[Zone]\n\n" + kPowerBlock);
  EXPECT_EQ(backups_of(real).size(), 1u);

  const fs::path fresh = prefix / "a" / "b" / "client.config";
  r = fix_file(prefix, fresh, "Log", kLogSettings, now);
  EXPECT_EQ(r.outcome, Outcome::Created) << r.error;
  EXPECT_EQ(read_file(fresh), kClientBlock);
  // A second run over its own output must find nothing to do, otherwise repeated runs would keep
  // rewriting the file.
  EXPECT_EQ(fix_file(prefix, fresh, "Log", kLogSettings, now).outcome, Outcome::Unchanged);
}

// --- Hostile prefixes: links, FIFOs, huge files, other owners, odd names ------

// Every entry under `dir` (links not followed) with its kind, owner and bytes.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string entry = it->path().string() + " mode " + std::to_string(st.st_mode) + " uid " +
                        std::to_string(st.st_uid) + " size " + std::to_string(st.st_size);
    // lstat does not follow links, so S_ISREG keeps read_file away from links and from FIFOs,
    // where opening would block. Regular files of 4096 bytes or more are compared without their
    // contents.
    if (S_ISREG(st.st_mode) && st.st_size < 4096) entry += " " + read_file(it->path());
    if (S_ISLNK(st.st_mode)) entry += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(std::move(entry));
  }
  // Directory order is unspecified; sorting lets two snapshots of the same tree compare equal.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts a link at place, whatever was there before. remove_all deletes a link itself, not what it
// points to. The target is stored as given: it need not exist, and a relative one is resolved from
// the folder that holds the link.
void relink(const fs::path& place, const fs::path& target) {
  fs::remove_all(place);
  fs::create_directories(place.parent_path());
  fs::create_symlink(target, place);
}

struct HostileCase {
  const char* name;
  // Given HOME and a folder outside the prefix; returns the FIFOs it made.
  std::function<std::vector<fs::path>(const fs::path& home, const fs::path& outside)> make;
  // Substrings, each of which must occur in some line of the first diagnosis, made before the fix
  // runs.
  std::vector<std::string> findings;
  std::vector<Outcome> outcomes;  // log.config, client.config
  std::vector<std::string> fix_lines;
  // Bytes after the fix, by path relative to HOME (followed through links).
  std::vector<std::pair<std::string, std::string>> files_after;
};

TEST(LogSetupHostile, LinksOutOfThePrefixFifosAndHugeFilesAreReportedAndLeftAlone) {
  const std::string alice_dir = ".wine/drive_c/users/alice";
  const std::vector<HostileCase> cases = {
      {"log.config is a link to a file outside the prefix",
       [&](const fs::path& h, const fs::path& out) {
         relink(h / kAliceConfig, out / "passwd");
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: ", "a link that leads out of " },
       {Outcome::Failed, Outcome::Created},
       {"cannot fix ", "fixed: wrote "},
       {{kX86 + "/client.config", kClientBlock}}},
      {"client.config is a link to another user's file",
       [&](const fs::path& h, const fs::path& out) {
         relink(h / kX86 / "client.config", out / "profile");
         return std::vector<fs::path>{};
       },
       {"client.config: left alone: ", " -> " },
       {Outcome::Created, Outcome::Failed},
       {},
       {{kAliceConfig, kPowerBlock}}},
      {"the Windows user's folder is a link out of the prefix",
       [&](const fs::path& h, const fs::path& out) {
         relink(h / alice_dir, out / "alice");
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: "},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"the game's folder is a link out of the prefix",
       [&](const fs::path& h, const fs::path& out) {
         relink(h / kX86, out / "game");
         return std::vector<fs::path>{};
       },
       {"client.config: left alone: "},
       {Outcome::Created, Outcome::Failed},
       {},
       {}},
      {"a relative link that climbs out of the prefix",
       [&](const fs::path& h, const fs::path&) {
         // The link sits in the alice folder, so the five steps up pass users, drive_c, .wine and
         // home and end in the temporary folder, next to outside. The target is spelled without a
         // leading slash, so the check has to resolve the steps to see that it leaves the prefix.
         relink(h / alice_dir / "AppData", "../../../../../outside/alice/AppData");
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: ", "leads out of "},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"log.config is a FIFO",
       [&](const fs::path& h, const fs::path&) {
         fs::create_directories((h / kAliceConfig).parent_path());
         ::mkfifo((h / kAliceConfig).c_str(), 0644);
         return std::vector<fs::path>{h / kAliceConfig};
       },
       {"log.config: left alone: ", ": not a regular file"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"log.config is a link to a FIFO inside the prefix",
       [&](const fs::path& h, const fs::path&) {
         ::mkfifo((h / ".wine/pipe").c_str(), 0644);
         // Seven steps up from the folder holding the link end at .wine, where the pipe was made.
         // The link therefore stays inside the prefix, and the refusal has to come from the kind
         // of file, not from where the link leads.
         relink(h / kAliceConfig, "../../../../../../../pipe");
         return std::vector<fs::path>{h / ".wine/pipe"};
       },
       {"log.config: left alone: ", "not a regular file"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"log.config is a link to /dev/zero",
       [&](const fs::path& h, const fs::path&) {
         // A device that never reaches end of file, so a read to the end would not return.
         relink(h / kAliceConfig, "/dev/zero");
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: "},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"log.config larger than 1 MiB",
       [&](const fs::path& h, const fs::path&) {
         write_file(h / kAliceConfig, "[Zone]\n");
         // One byte past the limit: 1048576 + 1 = 1048577. Growing the file this way fills the
         // rest with zero bytes.
         fs::resize_file(h / kAliceConfig, (std::uintmax_t{1} << 20) + 1);
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: ", "larger than 1 MiB, not read"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"a loop of links",
       [&](const fs::path& h, const fs::path&) {
         // log.config points to loop and loop points back to log.config. relink goes first because
         // it creates the folder that the second link is placed in.
         relink(h / kAliceConfig, "loop");
         fs::create_symlink("log.config", (h / kAliceConfig).parent_path() / "loop");
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: ", "too many links"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"links that stay inside the prefix are followed, absolute or relative",
       [&](const fs::path& h, const fs::path&) {
         fs::create_directories(h / ".wine/drive_c/users/Public/AppData");
         // Below the linked AppData nothing exists yet. The fix has to create the missing folders
         // through the link, which is why files_after looks for the result under Public.
         relink(h / alice_dir / "AppData", h / ".wine/drive_c/users/Public/AppData");
         write_file(h / kX86 / "client.real", "[Config]\n");
         relink(h / kX86 / "client.config", "client.real");
         return std::vector<fs::path>{};
       },
       {"log.config: missing: ", "client.config: needs fixing: "},
       {Outcome::Created, Outcome::Updated},
       {},
       {{".wine/drive_c/users/Public/AppData/Local/Blizzard/Hearthstone/log.config", kPowerBlock},
        {kX86 + "/client.real", "[Config]\n\n" + kClientBlock}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path home = t.path() / "home";
    const fs::path outside = t.path() / "outside";
    make_prefix(home / ".wine");
    write_file(outside / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
    write_file(outside / "profile", "export PATH=$HOME/bin:$PATH\n");
    fs::create_directories(outside / "alice/AppData/Local/Blizzard/Hearthstone");
    fs::create_directories(outside / "game/Logs");
    const auto fifos = c.make(home, outside);
    // Taken after make has set up the case and before the diagnosis starts, so a later difference
    // comes from the run itself.
    const auto outside_before = tree_of(outside);
    const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};

    // A FIFO must not block the diagnosis or the fix: a writer opened after
    // the deadline lets a blocked reader go, so a failure does not hang.
    auto run = std::async(std::launch::async, [&] {
      const Diagnosis d = diagnose(places);
      auto lines = describe(d, fs::file_time_type::clock::now());
      auto report = fix(d, std::chrono::system_clock::now());
      const Diagnosis after = diagnose(places);
      return std::make_tuple(lines, report, exit_status(after), describe(after, fs::file_time_type::clock::now()));
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on a FIFO";
      // The future from std::async waits for its thread when destroyed, so the test cannot simply
      // return. A non-blocking open for writing fails while nobody reads; once a reader is waiting
      // it succeeds, and the close then gives that reader end of file. This repeats because the
      // thread may block again at a later open.
      while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto& f : fifos) ::close(::open(f.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
    const auto [lines, report, status_after, lines_after] = run.get();
    for (const auto& needle : c.findings) EXPECT_TRUE(has_line_with(lines, needle)) << needle;
    std::vector<Outcome> outcomes;
    for (const auto& r : report.results) outcomes.push_back(r.outcome);
    EXPECT_EQ(outcomes, c.outcomes);
    for (const auto& needle : c.fix_lines) EXPECT_TRUE(has_line_with(report.lines, needle)) << needle;
    // Just the last case, Created and Updated, leaves both files in order. Each other case has one
    // Failed, so its exit status must stay 1 after the fix.
    const bool all_fixed = c.outcomes == std::vector<Outcome>{Outcome::Created, Outcome::Updated};
    EXPECT_EQ(status_after, all_fixed ? 0 : 1) << testing::PrintToString(lines_after);
    for (const auto& [rel, text] : c.files_after) EXPECT_EQ(read_file(home / rel), text) << rel;
    EXPECT_EQ(tree_of(outside), outside_before) << "nothing outside the prefix is touched";
    for (const auto& f : fifos) EXPECT_EQ(fs::status(f).type(), fs::file_type::fifo);
  }
}

TEST(LogSetupHostile, WhatRootCreatesInSomeoneElsesPrefixIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files for someone else";
  constexpr uid_t kUid = 4242;
  constexpr gid_t kGid = 4343;
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> make;  // before the prefix is given to kUid
    std::function<void(const fs::path& home)> after_chown;
  };
  const std::vector<Case> cases = {
      {"nothing there yet: folders and files are created", [](const fs::path&) {}, [](const fs::path&) {}},
      {"files of the owner are updated and kept as backups",
       [](const fs::path& h) {
         write_file(h / kAliceConfig, "[Zone]\n");
         write_file(h / kX86 / "client.config", "[Config]\n");
       },
       [](const fs::path&) {}},
      {"a file root left there is given to the owner",
       [](const fs::path&) {},
       [](const fs::path& h) { write_file(h / kX86 / "client.config", "[Config]\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path home = t.path() / "home";
    make_prefix(home / ".wine");
    c.make(home);
    for (const auto& e : fs::recursive_directory_iterator(home / ".wine")) {
      // lchown changes a link itself rather than its target. The iterator does not yield the
      // folder it starts from, so .wine gets its own call after the loop.
      ASSERT_EQ(::lchown(e.path().c_str(), kUid, kGid), 0);
    }
    ASSERT_EQ(::lchown((home / ".wine").c_str(), kUid, kGid), 0);
    // What is written now belongs to root again, which is how the third case gets a file of
    // another owner into the prefix.
    c.after_chown(home);
    const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};
    const FixReport r = fix(diagnose(places), std::chrono::system_clock::now());
    EXPECT_FALSE(r.failed());
    EXPECT_TRUE(r.changed());
    EXPECT_EQ(exit_status(diagnose(places)), 0);
    // Walks the whole prefix rather than the two config files, so folders made on the way and
    // backups left there are checked too.
    for (const auto& e : fs::recursive_directory_iterator(home / ".wine")) {
      struct stat st{};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUid) << e.path();
      EXPECT_EQ(st.st_gid, kGid) << e.path();
    }
  }
}

}  // namespace
}  // namespace kvn::test
