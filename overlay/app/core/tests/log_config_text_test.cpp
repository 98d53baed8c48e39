/*
 * Checks and completes one section of a configuration text held in memory, without touching a
 * file. Each row of a single table gives a text, the section wanted, the problems to be named and
 * the exact text after completion. The same settings go to both functions, so a completed text
 * must pass the check and come out of a second completion unchanged. Comparison is byte for byte,
 * which holds comments, blank lines, line endings and the other sections in place.
 */
#include "kvn_overlay/log_config_text.hpp"

#include <string>
#include <vector>

#include "log_setup_fixtures.hpp"

namespace kvn::test {
namespace {

using namespace kvn::log_setup;

struct TextCase {
  const char* name;
  std::string text;
  std::string section;
  // Compared in order, which is that of the settings and not of the file: in the CRLF row Verbose
  // stands before the missing keys but is named last.
  std::vector<std::string> problems;  // empty: already set up
  std::string completed;
};

// Any name other than "Log" gets the Power settings, so a row for a third section needs a branch
// here.
std::vector<Setting> settings_for(const std::string& section) {
  return section == "Log" ? kLogSettings : kPowerSettings;
}

TEST(LogSetupText, ChecksAndCompletesASectionKeepingEveryOtherByte) {
  // In the row with wrong values, LogLevel=0 becomes 1 and "FilePrinting = false" keeps its
  // blanks. The two missing keys go behind Verbose, ahead of the blank line. Verbose=True stays,
  // since case does not count. A new section is set off by a blank line, but keys added to a last
  // line without a newline leave the file without one.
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
    // Completion starts from the original text and is not given the result of the check, so the
    // two must agree on what is missing by themselves.
    const std::string done = complete_section(c.text, c.section, settings);
    EXPECT_EQ(done, c.completed);
    EXPECT_TRUE(check_section(done, c.section, settings).ok());
    // Without this, each further run could add the section or its keys once more.
    EXPECT_EQ(complete_section(done, c.section, settings), done) << "a second pass changes nothing";
  }
}

// --- Installations in a made-up HOME ------------------------------------------

}  // namespace
}  // namespace kvn::test
