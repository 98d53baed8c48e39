/*
 * Tests how installations are found, how one logs folder is chosen among them, and how missing log
 * settings are diagnosed and written. Most tests build a folder tree in a temporary directory and
 * describe it with SearchPlaces. That goes to find_installations() or to diagnose(), whose result
 * feeds exit_status(), describe() and fix(). A Diagnosis is a picture of one moment, so the tests
 * diagnose again after a fix. The last test runs the waiting search in a second thread against the
 * process's own HOME.
 */
#include "kvn_overlay/log_setup.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <tuple>

#include <kvn_parser/install.hpp>

#include "log_setup_fixtures.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using namespace kvn::log_setup;
using Outcome = FixResult::Outcome;

// --- Installations in a made-up HOME ------------------------------------------

struct FolderCase {
  const char* name;
  // Runs before the search, on a fresh home for each case. `apps` is passed as a path only: a case
  // that wants a macOS installation has to create it.
  std::function<void(const fs::path& home, const fs::path& apps)> make;
  std::string logs_env;  // "@" stands for the made-up HOME
  // (kind, folder relative to HOME or apps, log.configs relative to HOME)
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> want;
  std::string game_folder = "";  // chosen in the settings; "@" as above
};

// A game in a plain folder, as a copy of the game's folder may be.
void make_plain_game(const fs::path& game) {
  // The Logs folder matters to the case that chooses it directly: "@/elsewhere/Hearthstone/Logs/"
  // must lead back to its parent, the game's folder.
  fs::create_directories(game / "Logs");
  write_file(game / "client.config", "[Log]\nFileSizeLimit.Int=-1\n");
}

// Each case is compared as a whole, including the order of the installations and of their
// log.config paths. The paths are where the file belongs, not where one exists: no case here
// creates a log.config.
TEST(LogSetupFind, FindsTheGameInWinePrefixesBottlesLutrisAndMacOS) {
  const std::string x86 = "drive_c/Program Files (x86)/Hearthstone";
  const std::string alice = "drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config";
  const std::vector<FolderCase> cases = {
      {"nothing installed", [](const fs::path&, const fs::path&) {}, "", {}},
      {"a prefix without the game", [](const fs::path& h, const fs::path&) {
         // A Program Files folder with another program in it is not enough; the Hearthstone folder
         // itself decides.
         fs::create_directories(h / ".wine/drive_c/Program Files (x86)/Battle.net");
       }, "", {}},
      {"~/.wine, every user but Public",
       [](const fs::path& h, const fs::path&) {
         make_prefix(h / ".wine");
         // Adds a second user beside alice and Public. Both alice and bob are expected to get a
         // path, although neither has an AppData folder yet.
         fs::create_directories(h / ".wine/drive_c/users/bob");
       },
       "",
       {{"Wine", ".wine/" + x86,
         {".wine/" + alice, ".wine/drive_c/users/bob/AppData/Local/Blizzard/Hearthstone/log.config"}}}},
      {"Lutris, both Bottles places and ~/.wine, in that order; any Program Files folder",
       [](const fs::path& h, const fs::path&) {
         // The prefixes are made with ~/.wine first while the expected list has it last, so the
         // order has to come from the search and not from the order of creation.
         make_prefix(h / ".wine");
         make_prefix(h / ".local/share/bottles/bottles/bnet");
         make_prefix(h / ".var/app/com.usebottles.bottles/data/bottles/bottles/Games");
         // This game lies in "Program Files" without "(x86)" and has no Logs folder, yet it must
         // be found.
         fs::create_directories(wine_game(h / "Games/battlenet", "Program Files"));
         fs::create_directories(h / "Games/battlenet/drive_c/users/alice");
         // A prefix without the game, next to one that has it, must add no entry of its own.
         fs::create_directories(h / "Games/other/drive_c");
       },
       "",
       {{"Lutris", "Games/battlenet/drive_c/Program Files/Hearthstone", {"Games/battlenet/" + alice}},
        {"Bottles", ".var/app/com.usebottles.bottles/data/bottles/bottles/Games/" + x86,
         {".var/app/com.usebottles.bottles/data/bottles/bottles/Games/" + alice}},
        {"Bottles", ".local/share/bottles/bottles/bnet/" + x86, {".local/share/bottles/bottles/bnet/" + alice}},
        {"Wine", ".wine/" + x86, {".wine/" + alice}}}},
      {"macOS application first",
       [](const fs::path& h, const fs::path& apps) {
         // On macOS the log.config belongs to HOME's Library folder, while the game's folder lies
         // under `apps`; hence the "@apps/" mark in the expected folder.
         fs::create_directories(apps / "Hearthstone");
         make_prefix(h / ".wine");
       },
       "",
       {{"macOS", "@apps/Hearthstone", {"Library/Preferences/Blizzard/Hearthstone/log.config"}},
        {"Wine", ".wine/" + x86, {".wine/" + alice}}}},
      {"KVN_LOGS_DIR wins; inside a prefix its users' log.config",
       [](const fs::path& h, const fs::path&) {
         // This prefix holds a game too. That it is absent from the expected list shows that
         // KVN_LOGS_DIR replaces the search instead of adding to it.
         make_prefix(h / ".wine");
         make_prefix(h / "Games/battlenet");
       },
       "@/Games/battlenet/" + x86 + "/Logs/",
       {{"KVN_LOGS_DIR", "Games/battlenet/" + x86, {"Games/battlenet/" + alice}}}},
      {"KVN_LOGS_DIR elsewhere: its parent, no known log.config",
       [](const fs::path& h, const fs::path&) { make_prefix(h / ".wine"); }, "@/dev/logs",
       {{"KVN_LOGS_DIR", "dev", {}}}},
      {"a chosen game folder instead of the search; outside a prefix no known log.config",
       [](const fs::path& h, const fs::path&) {
         // A complete game that the normal search would find, so a single expected result proves
         // that the chosen folder replaced the search.
         make_prefix(h / ".wine");
         make_plain_game(h / "elsewhere/Hearthstone");
       },
       "", {{"Game folder", "elsewhere/Hearthstone", {}}}, "@/elsewhere/Hearthstone"},
      {"the chosen folder may be the game's Logs folder",
       [](const fs::path& h, const fs::path&) { make_plain_game(h / "elsewhere/Hearthstone"); },
       "", {{"Game folder", "elsewhere/Hearthstone", {}}}, "@/elsewhere/Hearthstone/Logs/"},
      {"or the folder that holds Hearthstone",
       [](const fs::path& h, const fs::path&) { make_plain_game(h / "elsewhere/Hearthstone"); },
       "", {{"Game folder", "elsewhere/Hearthstone", {}}}, "@/elsewhere"},
      {"a chosen Wine prefix: its game and its users' log.config, nothing else",
       [](const fs::path& h, const fs::path&) {
         // Again a game that the search would find: choosing one prefix must not bring in the
         // users or the game of another.
         make_prefix(h / ".wine");
         make_prefix(h / "prefixes/hs");
       },
       "", {{"Game folder", "prefixes/hs/" + x86, {"prefixes/hs/" + alice}}}, "@/prefixes/hs"},
      {"the game's folder inside a prefix: the prefix's log.config",
       [](const fs::path& h, const fs::path&) { make_prefix(h / "prefixes/hs"); },
       "", {{"Game folder", "prefixes/hs/" + x86, {"prefixes/hs/" + alice}}}, "@/prefixes/hs/" + x86},
      {"a chosen folder without the game: the search as before",
       [](const fs::path& h, const fs::path&) {
         make_prefix(h / ".wine");
         // The chosen folder exists but holds no game. The result must then equal that of a search
         // with nothing chosen, not an empty list.
         fs::create_directories(h / "empty/Documents");
       },
       "", {{"Wine", ".wine/" + x86, {".wine/" + alice}}}, "@/empty"},
      {"a chosen folder that is gone: the search as before",
       [](const fs::path& h, const fs::path&) { make_prefix(h / ".wine"); },
       "", {{"Wine", ".wine/" + x86, {".wine/" + alice}}}, "@/unplugged/Hearthstone"},
      {"KVN_LOGS_DIR wins over the chosen folder",
       [](const fs::path& h, const fs::path&) { make_prefix(h / "prefixes/hs"); }, "@/dev/logs",
       {{"KVN_LOGS_DIR", "dev", {}}}, "@/prefixes/hs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path home = t.path() / "home";
    const fs::path apps = t.path() / "Applications";
    fs::create_directories(home);
    c.make(home, apps);
    std::string env = c.logs_env;
    // Only the mark is replaced, as the slash after it belongs to the text: with a home of
    // /tmp/t/home, "@/dev/logs" becomes /tmp/t/home/dev/logs. An empty value stays empty and means
    // that the variable is not set.
    if (env.starts_with("@")) env = home.string() + env.substr(1);
    std::string chosen = c.game_folder;
    if (chosen.starts_with("@")) chosen = home.string() + chosen.substr(1);
    const auto found = kvn_parser::find_installations({home, env, apps, chosen});
    // Must stop the test on a mismatch, since the loop below uses the index of `found` to read
    // `want`.
    ASSERT_EQ(found.size(), c.want.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const auto& [kind, folder, configs] = c.want[i];
      EXPECT_EQ(found[i].kind, kind);
      const fs::path want_folder =
          folder.starts_with("@apps/") ? apps / folder.substr(6) : home / folder;
      // Six characters are cut for "@apps/", so "@apps/Hearthstone" becomes Hearthstone under
      // `apps`. Other folders are relative to home.
      EXPECT_EQ(found[i].folder, want_folder);
      std::vector<fs::path> want_configs;
      for (const auto& p : configs) want_configs.push_back(home / p);
      // Compares in order: alice has to come before bob, although a directory listing promises no
      // order.
      EXPECT_EQ(found[i].log_configs, want_configs);
    }
  }
}

// Covers the three steps of the choice: no log anywhere, logs of different age, and no
// installation at all.
TEST(LogSetupFind, FollowsTheInstallationThatWroteLastElseTheFirst) {
  TempDir t;
  const fs::path home = t.path();
  make_prefix(home / ".wine");
  make_prefix(home / "Games/battlenet");
  // The folder "none" is never created, which keeps a macOS installation out of the result.
  const kvn_parser::SearchPlaces places{home, "", t.path() / "none"};
  const fs::path lutris_logs = wine_game(home / "Games/battlenet") / "Logs";
  const fs::path wine_logs = wine_game(home / ".wine") / "Logs";
  // Neither prefix has a Power.log yet, so the first one found wins, and Lutris comes before
  // ~/.wine.
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(places)), lutris_logs);
  const auto now = fs::file_time_type::clock::now();
  // Both logs are written within moments of each other, so their times are set by hand. Wine's log
  // is 1 hour old and Lutris's 48, which must turn the choice away from the first installation.
  write_power_log(lutris_logs, "Hearthstone_2025_01_01_10_00_00", now - std::chrono::hours(48));
  write_power_log(wine_logs, "Hearthstone_2025_01_03_10_00_00", now - std::chrono::hours(1));
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(places)), wine_logs);
  // An empty list still yields a path, the usual place on macOS, so the caller has something to
  // follow.
  EXPECT_EQ(kvn_parser::choose_logs_dir({}), "/Applications/Hearthstone/Logs");
}

// --- Diagnosis and fix over fake prefixes ------------------------------------

struct PrefixCase {
  const char* name;
  std::function<void(const fs::path& home)> make;
  // As the cases show, 0 means logging is set up, 1 that something needs fixing, and 2 that no
  // game was found. A fix cannot turn a 2 into a 0.
  int status_before;
  std::vector<std::string> findings;  // each must be a substring of one finding line
  // Holds an entry only for a file the fix had to touch or tried to. A file that is already right
  // is left out, so the list may be shorter than the number of config files.
  std::vector<Outcome> outcomes;      // of the fix, in file order
  int status_after;
  // Expected bytes after the fix, by path relative to HOME.
  std::vector<std::pair<std::string, std::string>> files_after;
};

// The expected bytes are exact, because the fix edits files that belong to the player: comments,
// other sections and line endings have to survive.
TEST(LogSetupDoctor, DiagnosesAndFixesFakePrefixesAndASecondFixChangesNothing) {
  const std::vector<PrefixCase> cases = {
      {"no installation", [](const fs::path&) {}, 2, {"installation: none found"}, {}, 2, {}},
      {"no config at all",
       [](const fs::path& h) { make_prefix(h / ".wine"); },
       1,
       {"installation: ", "log.config: missing: ", "client.config: missing: ", "Power.log: none yet in ",
        "result: logging needs fixing"},
       {Outcome::Created, Outcome::Created},
       0,
       {{kAliceConfig, kPowerBlock}, {kX86 + "/client.config", kClientBlock}}},
      {"configs with other sections and comments",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         // [Zone] has two of the wanted lines on purpose. They must not count for [Power], which
         // is still reported as missing and appended whole after a blank line.
         write_file(h / kAliceConfig, "; mine\n[Zone]\nLogLevel=1\nFilePrinting=true\n");
         write_file(h / kX86 / "client.config", "[Config]\nVersion=3\n; keep\n");
       },
       1,
       {"log.config: needs fixing: ", ": [Power] section missing", "client.config: needs fixing: "},
       {Outcome::Updated, Outcome::Updated},
       0,
       {{kAliceConfig, "; mine\n[Zone]\nLogLevel=1\nFilePrinting=true\n\n" + kPowerBlock},
        {kX86 + "/client.config", "[Config]\nVersion=3\n; keep\n\n" + kClientBlock}}},
      {"[Power] with wrong values",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         // FilePrinting and ScreenPrinting are already right, so the finding names the other three
         // keys only. Correcting those in place gives exactly the bytes of kPowerBlock.
         write_file(h / kAliceConfig,
                    "[Power]\nLogLevel=0\nFilePrinting=true\nConsolePrinting=true\nScreenPrinting=false\n"
                    "Verbose=false\n");
         // This file needs nothing, which is why a single Updated is expected and not two
         // outcomes.
         write_file(h / kX86 / "client.config", "[Log]\nFileSizeLimit.Int=-1\n");
       },
       1,
       {"[Power] LogLevel=0 (wants 1), ConsolePrinting=true (wants false), Verbose=false (wants true)",
        "client.config: ok: "},
       {Outcome::Updated},
       0,
       {{kAliceConfig, kPowerBlock}, {kX86 + "/client.config", kClientBlock}}},
      {"CRLF line endings",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         // [Power] has one of its five keys and is followed by another section. The other four
         // must go in before [Zone], since after it they would belong to the wrong section, and
         // they must end in CRLF like the rest.
         write_file(h / kAliceConfig, "[Power]\r\nLogLevel=1\r\n[Zone]\r\nLogLevel=1\r\n");
         write_file(h / kX86 / "client.config", "[Config]\r\nVersion=3\r\n");
       },
       1,
       {"[Power] FilePrinting missing, ConsolePrinting missing, ScreenPrinting missing, Verbose missing"},
       {Outcome::Updated, Outcome::Updated},
       0,
       {{kAliceConfig,
         "[Power]\r\nLogLevel=1\r\nFilePrinting=true\r\nConsolePrinting=false\r\nScreenPrinting=false\r\n"
         "Verbose=true\r\n[Zone]\r\nLogLevel=1\r\n"},
        {kX86 + "/client.config", "[Config]\r\nVersion=3\r\n\r\n[Log]\r\nFileSizeLimit.Int=-1\r\n"}}},
      {"a read-only log.config is left alone",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         // Made read-only next. The folder around it stays writable, so this checks that the
         // file's own permission is respected. The failure must not keep client.config from being
         // created, and the status stays 1 because log.config is still unfixed.
         write_file(h / kAliceConfig, "[Zone]\nLogLevel=1\n");
         ::chmod((h / kAliceConfig).c_str(), 0444);
       },
       1,
       {"log.config: needs fixing: "},
       {Outcome::Failed, Outcome::Created},
       1,
       {{kAliceConfig, "[Zone]\nLogLevel=1\n"}, {kX86 + "/client.config", kClientBlock}}},
      {"two prefixes, one of them set up",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         // This prefix gets both settings blocks below, so the fix should touch nothing here: the
         // two Created outcomes belong to ~/.wine.
         make_prefix(h / "Games/battlenet");
         write_file(h / "Games/battlenet/drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config",
                    kPowerBlock);
         write_file(h / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/client.config", kClientBlock);
         // A log 5 minutes old gives the "written 5 min ago" line and makes this the logs folder
         // that is followed. The moments until describe() runs do not reach the next minute.
         write_power_log(h / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/Logs",
                         "Hearthstone_2025_01_01_10_00_00",
                         fs::file_time_type::clock::now() - std::chrono::minutes(5));
       },
       1,
       {"(Lutris)", "(Wine)", "log.config: ok: ", "Power.log: ", "written 5 min ago",
        "logs folder followed: "},
       {Outcome::Created, Outcome::Created},
       0,
       {{kAliceConfig, kPowerBlock}, {kX86 + "/client.config", kClientBlock}}},
  };
  const auto when = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path home = t.path() / "home";
    fs::create_directories(home);
    c.make(home);
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& [rel, _] : c.files_after) {
      // Remembers the old bytes for the backup check below. Files that do not exist yet are
      // skipped, as the fix creates them and has nothing to back up.
      if (fs::exists(home / rel)) before.emplace_back(home / rel, read_file(home / rel));
    }
    // "Applications" is not created, so a game installed on the test machine cannot show up in the
    // findings.
    const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};

    const Diagnosis d = diagnose(places);
    EXPECT_EQ(exit_status(d), c.status_before);
    const auto lines = describe(d, fs::file_time_type::clock::now());
    for (const auto& needle : c.findings) EXPECT_TRUE(has_line_with(lines, needle)) << needle;

    const FixReport r = fix(d, when);
    std::vector<Outcome> outcomes;
    for (const auto& res : r.results) outcomes.push_back(res.outcome);
    EXPECT_EQ(outcomes, c.outcomes);
    // The hint to restart the game has to appear exactly when something was written: with no
    // change it would be misleading, and after a change the player needs it.
    EXPECT_EQ(r.changed(), has_line_with(r.lines, "Restart Hearthstone"));
    for (const auto& [rel, text] : c.files_after) EXPECT_EQ(read_file(home / rel), text) << rel;
    // The previous file is kept beside it, byte for byte; nothing else is left.
    for (const auto& res : r.results) {
      // Finds whatever starts with the file's name and a dot, so a leftover temporary file of that
      // form fails the check just as a surplus backup would.
      const auto files = backups_of(res.path);
      if (res.outcome == Outcome::Updated) {
        ASSERT_EQ(files.size(), 1u) << res.path;
        EXPECT_EQ(files[0], res.backup);
        EXPECT_TRUE(res.backup.filename().string().starts_with(res.path.filename().string() + ".bak-"));
        // An Updated file must have existed before the fix. It is only found here if the case
        // lists it in files_after, so a case that expects Updated has to list that file.
        const auto old = std::find_if(before.begin(), before.end(), [&](auto& b) { return b.first == res.path; });
        ASSERT_NE(old, before.end());
        EXPECT_EQ(read_file(res.backup), old->second);
      } else {
        EXPECT_TRUE(files.empty()) << res.path << " has " << (files.empty() ? "" : files[0].string());
      }
    }
    // `d` still describes the state before the fix, so the new status needs a new diagnosis.
    const Diagnosis after = diagnose(places);
    EXPECT_EQ(exit_status(after), c.status_after);

    // A second run writes nothing: same bytes, no new backups.
    std::vector<std::pair<fs::path, std::string>> snapshot;
    // Takes in all regular files under home, not just the two configs: a surplus backup would show
    // up as an additional pair.
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file()) snapshot.emplace_back(e.path(), read_file(e.path()));
    }
    const FixReport again = fix(after, when + std::chrono::seconds(5));
    EXPECT_FALSE(again.changed());
    std::vector<std::pair<fs::path, std::string>> snapshot2;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file()) snapshot2.emplace_back(e.path(), read_file(e.path()));
    }
    // Directory iteration has no fixed order, so both lists are sorted by path before they are
    // compared.
    std::sort(snapshot.begin(), snapshot.end());
    std::sort(snapshot2.begin(), snapshot2.end());
    EXPECT_EQ(snapshot, snapshot2);
  }
}

// The folder's name is chosen by whoever made the prefix, and it ends up in printed lines. Here it
// contains a line break followed by text that looks like a good result, then an escape sequence
// that clears a terminal.
TEST(LogSetupHostile, ANameWithControlCharactersCannotForgeALine) {
  TempDir t;
  const fs::path home = t.path() / "home";
  const std::string evil = "x\nresult: logging is set up\x1b[2J";
  // Under Games, so it is found as a Lutris prefix. It has no config files, which makes the true
  // result "needs fixing", the opposite of the forged one.
  make_prefix(home / "Games" / evil);
  const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};
  const Diagnosis d = diagnose(places);
  auto lines = describe(d, fs::file_time_type::clock::now());
  const FixReport r = fix(d, std::chrono::system_clock::now());
  // Both diagnosis and fix print paths, so the lines of both are checked together.
  lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  // The doubled backslashes stand for a printed backslash: the line break must appear as the two
  // characters \n and the escape as the four characters \x1b.
  EXPECT_TRUE(has_line_with(lines, "Games/x\\nresult: logging is set up\\x1b[2J/drive_c"));
  EXPECT_TRUE(has_line_with(r.lines, "fixed: wrote "));
  int results = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    if (line.starts_with("result:")) ++results;
  }
  // A raw line break would have started a second line with "result:". Escaped, the forged text
  // stays in the middle of its path's line and only the real result counts.
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(has_line_with(lines, "result: logging needs fixing"));
}

TEST_F(LogSetupProcess, TheWatcherFollowsAGameInstalledAfterStart) {
  // These places come from the process and include the real /Applications, which a changed HOME
  // does not hide.
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  std::stop_source stop;
  auto found = std::async(std::launch::async, [&] {
    return logs_dir_to_follow(stop.get_token(), kvn_parser::search_places, std::chrono::milliseconds(20));
  });
  // 200 ms is ten times the interval of 20 ms, so the search has looked repeatedly and must still
  // be waiting.
  EXPECT_EQ(found.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  make_prefix(home() / ".wine");
  // The long limit only matters on a slow machine; normally the next look finds the game.
  ASSERT_EQ(found.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(found.get(), home() / kX86 / "Logs");

  // Removes the game again, because the second search would otherwise return at once and never
  // have to be stopped.
  fs::remove_all(home() / ".wine");
  std::stop_source stop2;
  auto waiting = std::async(std::launch::async,
                            [&] { return logs_dir_to_follow(stop2.get_token(), kvn_parser::search_places); });
  // The stop may arrive before the thread starts waiting or while it waits. Either way the call
  // must return soon, without a game and with the default folder.
  stop2.request_stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "/Applications/Hearthstone/Logs");
}

}  // namespace
}  // namespace kvn::test
