// Made-up game installations for the log setup's tests: Wine prefixes in a
// temporary HOME, the settings blocks the fix writes, and a test that runs
// with such a HOME as the process's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kvn::test {

// [Power] of log.config and [Log] of client.config, as the fix writes them.
extern const std::string kPowerBlock;
extern const std::string kClientBlock;

// The game in a Wine prefix, and Alice's log.config, relative to HOME.
extern const std::string kX86;
extern const std::string kAliceConfig;

std::filesystem::path wine_game(const std::filesystem::path& prefix,
                                const char* program_files = "Program Files (x86)");

// A Wine prefix with the game and the Windows users `alice` and `Public`.
void make_prefix(const std::filesystem::path& prefix);

void write_power_log(const std::filesystem::path& logs, const char* folder, std::filesystem::file_time_type when);

// The files kept beside `file` ("<name>.<anything>").
std::vector<std::filesystem::path> backups_of(const std::filesystem::path& file);

bool has_line_with(const std::vector<std::string>& lines, const std::string& needle);

// The commands and the CLI read HOME and KVN_LOGS_DIR of the process.
class LogSetupProcess : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path home() const { return dir.path() / "home"; }

 private:
  std::string old_home_;
};

}  // namespace kvn::test
