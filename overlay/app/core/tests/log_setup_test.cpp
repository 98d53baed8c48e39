#include "kvn_overlay/log_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stop_token>
#include <tuple>

#include <kvn_parser/install.hpp>

#include "test_support.hpp"

namespace kvn::test {
namespace {

namespace fs = std::filesystem;
using namespace kvn::log_setup;
using State = FileCheck::State;
using Outcome = FixResult::Outcome;

const std::string kPowerBlock =
    "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n";

// --- The text of one section -------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  std::string section;
  std::vector<std::string> problems;  // empty: already set up
  std::string completed;
};

std::vector<Setting> settings_for(const std::string& section) {
  return section == "Log" ? kLogSettings : kPowerSettings;
}

TEST(LogSetupText, ChecksAndCompletesASectionKeepingEveryOtherByte) {
  const std::vector<TextCase> cases = {
      {"empty file", "", "Power", {"section missing"}, kPowerBlock},
      {"other sections and comments",
       "; my settings\n[Net]\nLogLevel=1\nFilePrinting=true\n\n# zone too\n[Zone]\nVerbose=false\n",
       "Power",
       {"section missing"},
       "; my settings\n[Net]\nLogLevel=1\nFilePrinting=true\n\n# zone too\n[Zone]\nVerbose=false\n\n" + kPowerBlock},
      {"last line without a newline", "[Zone]\nLogLevel=1", "Power", {"section missing"},
       "[Zone]\nLogLevel=1\n\n" + kPowerBlock},
      {"wrong values are rewritten in place, missing keys follow the last setting",
       "[Power]\nLogLevel=0\nFilePrinting = false\n; keep me\nVerbose=True\n\n[Zone]\nLogLevel=0\n",
       "Power",
       {"LogLevel=0 (wants 1)", "FilePrinting=false (wants true)", "ConsolePrinting missing",
        "ScreenPrinting missing"},
       "[Power]\nLogLevel=1\nFilePrinting = true\n; keep me\nVerbose=True\nConsolePrinting=false\n"
       "ScreenPrinting=false\n\n[Zone]\nLogLevel=0\n"},
      {"CRLF endings stay CRLF",
       "; from Windows\r\n[power]\r\nLogLevel=1\r\nVerbose=false\r\n[Zone]\r\nLogLevel=1\r\n",
       "Power",
       {"FilePrinting missing", "ConsolePrinting missing", "ScreenPrinting missing",
        "Verbose=false (wants true)"},
       "; from Windows\r\n[power]\r\nLogLevel=1\r\nVerbose=true\r\nFilePrinting=true\r\nConsolePrinting=false\r\n"
       "ScreenPrinting=false\r\n[Zone]\r\nLogLevel=1\r\n"},
      {"CRLF file gets a CRLF section", "[Zone]\r\nLogLevel=1\r\n", "Log", {"section missing"},
       "[Zone]\r\nLogLevel=1\r\n\r\n[Log]\r\nFileSizeLimit.Int=-1\r\n"},
      {"a section at the end without a final newline", "[Power]\nLogLevel=1", "Power",
       {"FilePrinting missing", "ConsolePrinting missing", "ScreenPrinting missing", "Verbose missing"},
       "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true"},
      {"an empty section header gets its keys right after it", "[Power]\n[Zone]\nLogLevel=1\n", "Power",
       {"LogLevel missing", "FilePrinting missing", "ConsolePrinting missing", "ScreenPrinting missing",
        "Verbose missing"},
       kPowerBlock + "[Zone]\nLogLevel=1\n"},
      {"a byte order mark before the header",
       "\xEF\xBB\xBF[Log]\nFileSizeLimit.Int = 5000\n", "Log", {"FileSizeLimit.Int=5000 (wants -1)"},
       "\xEF\xBB\xBF[Log]\nFileSizeLimit.Int = -1\n"},
      {"set up: blanks, case and a repeated key whose last value counts",
       "[Power]\n  LogLevel = 0\nloglevel=1\nFilePrinting=TRUE\nConsolePrinting=false\nScreenPrinting=False\n"
       "Verbose=true\n",
       "Power",
       {},
       "[Power]\n  LogLevel = 0\nloglevel=1\nFilePrinting=TRUE\nConsolePrinting=false\nScreenPrinting=False\n"
       "Verbose=true\n"},
      {"keys of the same name in other sections do not count", "[Zone]\nFileSizeLimit.Int=-1\n[Log]\n", "Log",
       {"FileSizeLimit.Int missing"}, "[Zone]\nFileSizeLimit.Int=-1\n[Log]\nFileSizeLimit.Int=-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = settings_for(c.section);
    const SectionCheck check = check_section(c.text, c.section, settings);
    EXPECT_EQ(check.problems, c.problems);
    EXPECT_EQ(check.ok(), c.problems.empty());
    const std::string done = complete_section(c.text, c.section, settings);
    EXPECT_EQ(done, c.completed);
    EXPECT_TRUE(check_section(done, c.section, settings).ok());
    EXPECT_EQ(complete_section(done, c.section, settings), done) << "a second pass changes nothing";
  }
}

// --- Installations in a made-up HOME ------------------------------------------

fs::path wine_game(const fs::path& prefix, const char* program_files = "Program Files (x86)") {
  return prefix / "drive_c" / program_files / "Hearthstone";
}

// A Wine prefix with the game and the Windows users `alice` and `Public`.
void make_prefix(const fs::path& prefix) {
  fs::create_directories(wine_game(prefix) / "Logs");
  fs::create_directories(prefix / "drive_c/users/alice");
  fs::create_directories(prefix / "drive_c/users/Public");
}

void write_power_log(const fs::path& logs, const char* folder, fs::file_time_type when) {
  write_file(logs / folder / "Power.log", "D 10:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n");
  fs::last_write_time(logs / folder / "Power.log", when);
}

std::vector<fs::path> backups_of(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
    if (e.path().filename().string().starts_with(file.filename().string() + ".")) out.push_back(e.path());
  }
  return out;
}

struct FolderCase {
  const char* name;
  std::function<void(const fs::path& home, const fs::path& apps)> make;
  std::string logs_env;  // "@" stands for the made-up HOME
  // (kind, folder relative to HOME or apps, log.configs relative to HOME)
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> want;
  std::string game_folder = "";  // chosen in the settings; "@" as above
};

// A game in a plain folder, as a copy of the game's folder may be.
void make_plain_game(const fs::path& game) {
  fs::create_directories(game / "Logs");
  write_file(game / "client.config", "[Log]\nFileSizeLimit.Int=-1\n");
}

TEST(LogSetupFind, FindsTheGameInWinePrefixesBottlesLutrisAndMacOS) {
  const std::string x86 = "drive_c/Program Files (x86)/Hearthstone";
  const std::string alice = "drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config";
  const std::vector<FolderCase> cases = {
      {"nothing installed", [](const fs::path&, const fs::path&) {}, "", {}},
      {"a prefix without the game", [](const fs::path& h, const fs::path&) {
         fs::create_directories(h / ".wine/drive_c/Program Files (x86)/Battle.net");
       }, "", {}},
      {"~/.wine, every user but Public",
       [](const fs::path& h, const fs::path&) {
         make_prefix(h / ".wine");
         fs::create_directories(h / ".wine/drive_c/users/bob");
       },
       "",
       {{"Wine", ".wine/" + x86,
         {".wine/" + alice, ".wine/drive_c/users/bob/AppData/Local/Blizzard/Hearthstone/log.config"}}}},
      {"Lutris, both Bottles places and ~/.wine, in that order; any Program Files folder",
       [](const fs::path& h, const fs::path&) {
         make_prefix(h / ".wine");
         make_prefix(h / ".local/share/bottles/bottles/bnet");
         make_prefix(h / ".var/app/com.usebottles.bottles/data/bottles/bottles/Games");
         fs::create_directories(wine_game(h / "Games/battlenet", "Program Files"));
         fs::create_directories(h / "Games/battlenet/drive_c/users/alice");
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
         fs::create_directories(apps / "Hearthstone");
         make_prefix(h / ".wine");
       },
       "",
       {{"macOS", "@apps/Hearthstone", {"Library/Preferences/Blizzard/Hearthstone/log.config"}},
        {"Wine", ".wine/" + x86, {".wine/" + alice}}}},
      {"KVN_LOGS_DIR wins; inside a prefix its users' log.config",
       [](const fs::path& h, const fs::path&) {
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
    if (env.starts_with("@")) env = home.string() + env.substr(1);
    std::string chosen = c.game_folder;
    if (chosen.starts_with("@")) chosen = home.string() + chosen.substr(1);
    const auto found = kvn_parser::find_installations({home, env, apps, chosen});
    ASSERT_EQ(found.size(), c.want.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const auto& [kind, folder, configs] = c.want[i];
      EXPECT_EQ(found[i].kind, kind);
      const fs::path want_folder =
          folder.starts_with("@apps/") ? apps / folder.substr(6) : home / folder;
      EXPECT_EQ(found[i].folder, want_folder);
      std::vector<fs::path> want_configs;
      for (const auto& p : configs) want_configs.push_back(home / p);
      EXPECT_EQ(found[i].log_configs, want_configs);
    }
  }
}

TEST(LogSetupFind, FollowsTheInstallationThatWroteLastElseTheFirst) {
  TempDir t;
  const fs::path home = t.path();
  make_prefix(home / ".wine");
  make_prefix(home / "Games/battlenet");
  const kvn_parser::SearchPlaces places{home, "", t.path() / "none"};
  const fs::path lutris_logs = wine_game(home / "Games/battlenet") / "Logs";
  const fs::path wine_logs = wine_game(home / ".wine") / "Logs";
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(places)), lutris_logs);
  const auto now = fs::file_time_type::clock::now();
  write_power_log(lutris_logs, "Hearthstone_2025_01_01_10_00_00", now - std::chrono::hours(48));
  write_power_log(wine_logs, "Hearthstone_2025_01_03_10_00_00", now - std::chrono::hours(1));
  EXPECT_EQ(kvn_parser::choose_logs_dir(kvn_parser::find_installations(places)), wine_logs);
  EXPECT_EQ(kvn_parser::choose_logs_dir({}), "/Applications/Hearthstone/Logs");
}

// --- Diagnosis and fix over fake prefixes ------------------------------------

struct PrefixCase {
  const char* name;
  std::function<void(const fs::path& home)> make;
  int status_before;
  std::vector<std::string> findings;  // each must be a substring of one finding line
  std::vector<Outcome> outcomes;      // of the fix, in file order
  int status_after;
  // Expected bytes after the fix, by path relative to HOME.
  std::vector<std::pair<std::string, std::string>> files_after;
};

const std::string kX86 = ".wine/drive_c/Program Files (x86)/Hearthstone";
const std::string kAliceConfig = ".wine/drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config";
const std::string kClientBlock = "[Log]\nFileSizeLimit.Int=-1\n";

bool has_line_with(const std::vector<std::string>& lines, const std::string& needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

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
         write_file(h / kAliceConfig,
                    "[Power]\nLogLevel=0\nFilePrinting=true\nConsolePrinting=true\nScreenPrinting=false\n"
                    "Verbose=false\n");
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
         make_prefix(h / "Games/battlenet");
         write_file(h / "Games/battlenet/drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config",
                    kPowerBlock);
         write_file(h / "Games/battlenet/drive_c/Program Files (x86)/Hearthstone/client.config", kClientBlock);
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
      if (fs::exists(home / rel)) before.emplace_back(home / rel, read_file(home / rel));
    }
    const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};

    const Diagnosis d = diagnose(places);
    EXPECT_EQ(exit_status(d), c.status_before);
    const auto lines = describe(d, fs::file_time_type::clock::now());
    for (const auto& needle : c.findings) EXPECT_TRUE(has_line_with(lines, needle)) << needle;

    const FixReport r = fix(d, when);
    std::vector<Outcome> outcomes;
    for (const auto& res : r.results) outcomes.push_back(res.outcome);
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(r.changed(), has_line_with(r.lines, "Restart Hearthstone"));
    for (const auto& [rel, text] : c.files_after) EXPECT_EQ(read_file(home / rel), text) << rel;
    // The previous file is kept beside it, byte for byte; nothing else is left.
    for (const auto& res : r.results) {
      const auto files = backups_of(res.path);
      if (res.outcome == Outcome::Updated) {
        ASSERT_EQ(files.size(), 1u) << res.path;
        EXPECT_EQ(files[0], res.backup);
        EXPECT_TRUE(res.backup.filename().string().starts_with(res.path.filename().string() + ".bak-"));
        const auto old = std::find_if(before.begin(), before.end(), [&](auto& b) { return b.first == res.path; });
        ASSERT_NE(old, before.end());
        EXPECT_EQ(read_file(res.backup), old->second);
      } else {
        EXPECT_TRUE(files.empty()) << res.path << " has " << (files.empty() ? "" : files[0].string());
      }
    }
    const Diagnosis after = diagnose(places);
    EXPECT_EQ(exit_status(after), c.status_after);

    // A second run writes nothing: same bytes, no new backups.
    std::vector<std::pair<fs::path, std::string>> snapshot;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file()) snapshot.emplace_back(e.path(), read_file(e.path()));
    }
    const FixReport again = fix(after, when + std::chrono::seconds(5));
    EXPECT_FALSE(again.changed());
    std::vector<std::pair<fs::path, std::string>> snapshot2;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file()) snapshot2.emplace_back(e.path(), read_file(e.path()));
    }
    std::sort(snapshot.begin(), snapshot.end());
    std::sort(snapshot2.begin(), snapshot2.end());
    EXPECT_EQ(snapshot, snapshot2);
  }
}

TEST(LogSetupDoctor, KeepsTheModeOfTheFileItReplaces) {
  TempDir t;
  make_prefix(t.path() / ".wine");
  const fs::path config = t.path() / kAliceConfig;
  write_file(config, "[Zone]\n");
  ::chmod(config.c_str(), 0640);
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
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "[Zone]\n\n" + kPowerBlock);
  EXPECT_EQ(backups_of(real).size(), 1u);

  const fs::path fresh = prefix / "a" / "b" / "client.config";
  r = fix_file(prefix, fresh, "Log", kLogSettings, now);
  EXPECT_EQ(r.outcome, Outcome::Created) << r.error;
  EXPECT_EQ(read_file(fresh), kClientBlock);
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
    if (S_ISREG(st.st_mode) && st.st_size < 4096) entry += " " + read_file(it->path());
    if (S_ISLNK(st.st_mode)) entry += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void relink(const fs::path& place, const fs::path& target) {
  fs::remove_all(place);
  fs::create_directories(place.parent_path());
  fs::create_symlink(target, place);
}

struct HostileCase {
  const char* name;
  // Given HOME and a folder outside the prefix; returns the FIFOs it made.
  std::function<std::vector<fs::path>(const fs::path& home, const fs::path& outside)> make;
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
         relink(h / kAliceConfig, "../../../../../../../pipe");
         return std::vector<fs::path>{h / ".wine/pipe"};
       },
       {"log.config: left alone: ", "not a regular file"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"log.config is a link to /dev/zero",
       [&](const fs::path& h, const fs::path&) {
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
         fs::resize_file(h / kAliceConfig, (std::uintmax_t{1} << 20) + 1);
         return std::vector<fs::path>{};
       },
       {"log.config: left alone: ", "larger than 1 MiB, not read"},
       {Outcome::Failed, Outcome::Created},
       {},
       {}},
      {"a loop of links",
       [&](const fs::path& h, const fs::path&) {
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
      ASSERT_EQ(::lchown(e.path().c_str(), kUid, kGid), 0);
    }
    ASSERT_EQ(::lchown((home / ".wine").c_str(), kUid, kGid), 0);
    c.after_chown(home);
    const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};
    const FixReport r = fix(diagnose(places), std::chrono::system_clock::now());
    EXPECT_FALSE(r.failed());
    EXPECT_TRUE(r.changed());
    EXPECT_EQ(exit_status(diagnose(places)), 0);
    for (const auto& e : fs::recursive_directory_iterator(home / ".wine")) {
      struct stat st{};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUid) << e.path();
      EXPECT_EQ(st.st_gid, kGid) << e.path();
    }
  }
}

TEST(LogSetupHostile, ANameWithControlCharactersCannotForgeALine) {
  TempDir t;
  const fs::path home = t.path() / "home";
  const std::string evil = "x\nresult: logging is set up\x1b[2J";
  make_prefix(home / "Games" / evil);
  const kvn_parser::SearchPlaces places{home, "", t.path() / "Applications"};
  const Diagnosis d = diagnose(places);
  auto lines = describe(d, fs::file_time_type::clock::now());
  const FixReport r = fix(d, std::chrono::system_clock::now());
  lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  EXPECT_TRUE(has_line_with(lines, "Games/x\\nresult: logging is set up\\x1b[2J/drive_c"));
  EXPECT_TRUE(has_line_with(r.lines, "fixed: wrote "));
  int results = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    if (line.starts_with("result:")) ++results;
  }
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(has_line_with(lines, "result: logging needs fixing"));
}

TEST(LogSetupDoctor, IdleStatusSaysWhyNothingIsFollowed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string state, detail, folder;
  };
  const std::string logs = kX86 + "/Logs";
  const std::vector<Case> cases = {
      {"no installation", [](const fs::path&) {}, "not_found", "", ""},
      {"no log.config", [](const fs::path& h) { make_prefix(h / ".wine"); }, "logging_off", "log_config", ""},
      {"only the size cap",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
       },
       "logging_off", "size_cap", ""},
      {"set up, no log yet",
       [](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
         write_file(h / kX86 / "client.config", kClientBlock);
       },
       "waiting", "", ""},
      {"set up, a log written",
       [&](const fs::path& h) {
         make_prefix(h / ".wine");
         write_file(h / kAliceConfig, kPowerBlock);
         write_file(h / kX86 / "client.config", kClientBlock);
         write_power_log(h / logs, "Hearthstone_2025_01_01_10_00_00", fs::file_time_type::clock::now());
       },
       "following", "", logs + "/Hearthstone_2025_01_01_10_00_00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.make(t.path());
    const Status s = status(diagnose({t.path(), "", t.path() / "Applications"}));
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_EQ(s.folder, c.folder.empty() ? fs::path() : t.path() / c.folder);
  }
}

// The commands and the CLI read HOME and KVN_LOGS_DIR of the process.
class LogSetupProcess : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::unsetenv("KVN_LOGS_DIR");
    fs::create_directories(dir.path() / "home");
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }
  fs::path home() const { return dir.path() / "home"; }

  std::pair<int, std::string> doctor(bool fix) {
    return printed([&](std::FILE* f) { return run_doctor(fix, search_places(*app), f); });
  }

 private:
  std::string old_home_;
};

TEST_F(LogSetupProcess, CommandsReportTheStatusAndEnableLogging) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  auto reply = call("get_log_status");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.result()["state"], "not_found");
  EXPECT_NE(reply.result()["looked"].get<std::string>().find("~/.wine"), std::string::npos) << reply.result();
  reply = call("enable_logging");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "game not found");

  make_prefix(home() / ".wine");
  write_file(home() / kAliceConfig, "[Zone]\n");
  ::chmod((home() / kAliceConfig).c_str(), 0444);
  EXPECT_EQ(call("get_log_status").result()["state"], "logging_off");
  reply = call("enable_logging");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "cannot fix " + (home() / kAliceConfig).string() + ": read-only");

  ::chmod((home() / kAliceConfig).c_str(), 0644);
  reply = call("enable_logging");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.result(), (Json{{"changed", true}, {"status", {{"state", "waiting"}, {"detail", ""}, {"folder", ""}}}}));
  reply = call("enable_logging");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.result()["changed"], false);
}

TEST_F(LogSetupProcess, DoctorPrintsFindingsAndExitsByWhatItFound) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  auto [rc, out] = doctor(false);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out.rfind("installation: none found", 0), 0u) << out;
  make_prefix(home() / ".wine");
  std::tie(rc, out) = doctor(false);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("log.config: missing: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(home() / kAliceConfig)) << "the diagnosis writes nothing";
  std::tie(rc, out) = doctor(true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("fixed: wrote " + (home() / kAliceConfig).string()), std::string::npos) << out;
  EXPECT_NE(out.find("result: logging is set up"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Restart Hearthstone so it picks up the change.\n")) << out;
  std::tie(rc, out) = doctor(true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("fixed:"), std::string::npos) << out;
  EXPECT_NE(out.find("nothing to fix"), std::string::npos) << out;
  // KVN_LOGS_DIR names the logs folder; the folder above it is the game's.
  ::setenv("KVN_LOGS_DIR", (dir.path() / "dev/logs").c_str(), 1);
  std::tie(rc, out) = doctor(false);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("installation: " + (dir.path() / "dev").string() + " (KVN_LOGS_DIR)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("log.config: not checked"), std::string::npos) << out;
  EXPECT_NE(out.find("client.config: missing: " + (dir.path() / "dev/client.config").string()), std::string::npos)
      << out;
}

TEST_F(LogSetupProcess, TheWatcherFollowsAGameInstalledAfterStart) {
  if (fs::exists("/Applications/Hearthstone")) GTEST_SKIP() << "a real install is present";
  std::stop_source stop;
  auto found = std::async(std::launch::async, [&] {
    return logs_dir_to_follow(stop.get_token(), kvn_parser::search_places, std::chrono::milliseconds(20));
  });
  EXPECT_EQ(found.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  make_prefix(home() / ".wine");
  ASSERT_EQ(found.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(found.get(), home() / kX86 / "Logs");

  fs::remove_all(home() / ".wine");
  std::stop_source stop2;
  auto waiting = std::async(std::launch::async,
                            [&] { return logs_dir_to_follow(stop2.get_token(), kvn_parser::search_places); });
  stop2.request_stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "/Applications/Hearthstone/Logs");
}

}  // namespace
}  // namespace kvn::test
