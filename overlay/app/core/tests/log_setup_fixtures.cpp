/*
 * Builds the game folders and logs that the log setup tests search, and inspects what a fix leaves
 * behind. make_prefix() goes through wine_game(), so both agree on where the game lies.
 * LogSetupProcess replaces the process's HOME for the length of one test, which is why the old
 * value is saved before it is overwritten.
 */
#include "log_setup_fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace kvn::test {

namespace fs = std::filesystem;

const std::string kPowerBlock =
    "[Power]\nLogLevel=1\nFilePrinting=true\nConsolePrinting=false\nScreenPrinting=false\nVerbose=true\n";
const std::string kClientBlock = "[Log]\nFileSizeLimit.Int=-1\n";

const std::string kX86 = ".wine/drive_c/Program Files (x86)/Hearthstone";
const std::string kAliceConfig = ".wine/drive_c/users/alice/AppData/Local/Blizzard/Hearthstone/log.config";

fs::path wine_game(const fs::path& prefix, const char* program_files) {
  return prefix / "drive_c" / program_files / "Hearthstone";
}

void make_prefix(const fs::path& prefix) {
  fs::create_directories(wine_game(prefix) / "Logs");
  fs::create_directories(prefix / "drive_c/users/alice");
  fs::create_directories(prefix / "drive_c/users/Public");
}

void write_power_log(const fs::path& logs, const char* folder, fs::file_time_type when) {
  write_file(logs / folder / "Power.log", "D 10:00:00.0000000 GameState.DebugPrintPower() - CREATE_GAME\n");
  // The time is set after the write, because writing the file would reset it to now.
  fs::last_write_time(logs / folder / "Power.log", when);
}

std::vector<fs::path> backups_of(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With an error code, a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
    // The added dot leaves out the file itself: for log.config, "log.config.bak-1" matches and
    // "log.config" does not.
    if (e.path().filename().string().starts_with(file.filename().string() + ".")) out.push_back(e.path());
  }
  return out;
}

bool has_line_with(const std::vector<std::string>& lines, const std::string& needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

void LogSetupProcess::SetUp() {
  CoreTest::SetUp();
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::unsetenv("KVN_LOGS_DIR");
  fs::create_directories(dir.path() / "home");
}

void LogSetupProcess::TearDown() {
  ::setenv("HOME", old_home_.c_str(), 1);
  ::unsetenv("KVN_LOGS_DIR");
}

}  // namespace kvn::test
