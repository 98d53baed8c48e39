// What a kvn-overlay command line asks for, decided before anything is loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_desktop {

struct CommandLine {
  enum class Mode {
    Overlay,       // start the overlay, or hand the links to the running one
    Help,          // --help, -h
    Version,       // --version
    Doctor,        // --doctor [--fix]
    PrintLogsDir,  // --print-logs-dir
    History,       // --import-logs PATH..., --history [--json]
    Wrong,         // an argument we do not know: `error` says which
  };
  Mode mode = Mode::Overlay;
  std::vector<std::string> links;  // Overlay: the "kvn://…" links, in order
  bool automation = false;         // Overlay: --automation
  std::string error;               // Wrong: one line, no newline
};

// Arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help, ending with a newline.
std::string_view usage_text();

// "kvn-overlay <version>".
std::string version_text();

// Exit status of a command line we do not understand (EX_USAGE).
inline constexpr int kUsageStatus = 64;

// Help, Version and Wrong are answered on the spot, without a display: prints
// the text and gives the exit status. Nothing for the other modes.
std::optional<int> answer_at_once(const CommandLine& line);

}  // namespace kvn_desktop
