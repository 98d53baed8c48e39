// The text of the game's INI-style settings files (log.config, client.config):
// checking that a section holds the keys logging needs, and completing it
// with every other byte kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvn::log_setup {

// One key a section must hold, with its value.
struct Setting {
  std::string_view key;
  std::string_view value;
};

// [Power] of log.config, in the order the fix writes missing keys.
extern const std::vector<Setting> kPowerSettings;
// [Log] of client.config.
extern const std::vector<Setting> kLogSettings;

// What a section lacks: one entry per required key that is missing or holds
// another value, e.g. "LogLevel=0 (wants 1)" or "Verbose missing".
// Section and key names compare without case, values without case and
// surrounding blanks; where a key repeats, its last value counts.
struct SectionCheck {
  bool section_found = false;
  std::vector<std::string> problems;
  bool ok() const { return section_found && problems.empty(); }
};
SectionCheck check_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings);

// `text` with the section completed: wrong values rewritten in place, missing
// keys added after the section's last setting, a missing section appended.
// Every other byte stays; added lines take the text's line ending (CRLF when
// its first line ends so). Returns `text` unchanged when nothing is missing.
std::string complete_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings);

}  // namespace kvn::log_setup
