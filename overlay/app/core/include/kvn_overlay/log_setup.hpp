// The log setup assistant: checks that the game writes the Power.log the
// overlay follows, and writes the settings that are missing.
//
// The game writes a log only for the sections enabled in its per-user
// log.config, and caps a log file's size unless client.config in its folder
// lifts the cap. Everything here works over given paths, so tests run it
// against made-up installations.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <kvn_parser/install.hpp>
#include <kvn_shell/app.hpp>
#include <kvn_shell/command.hpp>

#include "kvn_overlay/log_config_text.hpp"

namespace kvn::log_setup {

// --- One file on disk: -------------------------------------------------------

// Each file is read and written only inside its `root` (the game's Wine
// prefix): a link that leads out of it, or to something that is not a regular
// file, and a file over 1 MiB are left alone (Refused). A FIFO never blocks.
struct FileCheck {
  enum class State { Ok, Missing, Incomplete, Unreadable, Refused };
  std::filesystem::path path;
  std::filesystem::path root;
  State state = State::Missing;
  std::vector<std::string> problems;  // Incomplete: what is wrong; Unreadable, Refused: why
};
FileCheck check_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view section,
                     const std::vector<Setting>& settings);

struct FixResult {
  enum class Outcome { Unchanged, Created, Updated, Failed };
  std::filesystem::path path;
  Outcome outcome = Outcome::Unchanged;
  std::filesystem::path backup;  // Updated: where the previous file was kept
  std::string error;             // Failed
};
// Completes the section in the file under `root`: writes a temporary file
// beside it and renames it over the file, after keeping the previous one as
// "<name>.bak-<YYYYMMDD-HHMMSS>". A file without write permission is left
// alone (Failed: "read-only"), and so is one check_file refuses; missing
// folders are created. Run as root in a prefix someone else owns, what it
// creates is given to the prefix's owner (Failed when that cannot be done).
FixResult fix_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view section,
                   const std::vector<Setting>& settings, std::chrono::system_clock::time_point now);

// --- Installations: ----------------------------------------------------------

struct InstallationCheck {
  kvn_parser::Installation installation;
  std::vector<FileCheck> log_configs;  // one per known log.config
  FileCheck client_config;
  std::optional<std::filesystem::path> power_log;  // the newest one
  std::optional<std::filesystem::file_time_type> power_log_written;
  bool set_up() const;
};

struct Diagnosis {
  std::vector<InstallationCheck> installations;
  std::filesystem::path logs_dir;  // the folder the overlay follows
  std::string looked;              // no installation: where the game was looked for, in words
};

// What to do about a game installed where it is not looked for.
inline constexpr std::string_view kElsewhere =
    "installed elsewhere? choose its folder under Settings, Game folder, or name its logs folder with KVN_LOGS_DIR";
Diagnosis diagnose(const kvn_parser::SearchPlaces& places);

// 0 when logging is set up, 1 when something needs fixing, 2 when no
// installation was found.
int exit_status(const Diagnosis& d);

// One plain line per finding; control characters in names are escaped.
std::vector<std::string> describe(const Diagnosis& d, std::filesystem::file_time_type now);

// Writes what is missing in every installation; one line per file written or
// failed, and the reminder to restart the game when something changed.
struct FixReport {
  std::vector<FixResult> results;
  std::vector<std::string> lines;
  bool changed() const;
  bool failed() const;
};
FixReport fix(const Diagnosis& d, std::chrono::system_clock::time_point now);

// Where the game is looked for: this process's HOME and KVN_LOGS_DIR, and the
// game folder of the settings (the running app's, or a settings file's).
kvn_parser::SearchPlaces search_places(kvn_shell::App& app);
kvn_parser::SearchPlaces search_places(const std::filesystem::path& settings_file);

// "--doctor" and "--doctor --fix": prints the findings (after the fix) and
// returns the exit status.
int run_doctor(bool apply_fix, const kvn_parser::SearchPlaces& places, std::FILE* out);

// "--print-logs-dir": the logs folder the overlay follows, one line on `out`,
// status 0; when the game is not found, one line on `err` and status 2.
int print_logs_dir(const kvn_parser::SearchPlaces& places, std::FILE* out, std::FILE* err);

// The logs folder the overlay follows. While the game is not installed (and
// KVN_LOGS_DIR is not set) it looks again every `every`, so a game installed
// after the overlay started is followed; after a stop request it gives the
// default folder.
std::filesystem::path logs_dir_to_follow(std::stop_token stop, const std::function<kvn_parser::SearchPlaces()>& places,
                                         std::chrono::milliseconds every = std::chrono::seconds(1));

// --- The overlay's idle line: -----------------------------------------------

// Why the overlay has nothing to show: "not_found" (`looked`: where the game
// was looked for), "logging_off" (`detail`: "log_config" or "size_cap"),
// "waiting" (set up, no Power.log yet) or "following" (`folder`: the newest
// log's folder). A logs folder named by KVN_LOGS_DIR is never "logging_off":
// there is nothing of the game's to set up in a folder we were pointed at.
struct Status {
  std::string state;
  std::string detail;
  std::filesystem::path folder;
  std::string looked;
};
Status status(const Diagnosis& d);

// Where the game was looked for, in words ("/Applications/Hearthstone, ...").
std::string looked_in(const kvn_parser::SearchPlaces& places);

// {"state", "detail", "folder", "looked"} of the installations found from
// `places`: the answer of the command "get_log_status".
kvn_shell::Json status_json(const kvn_parser::SearchPlaces& places);

// The command "enable_logging": runs the fix over this process's
// installations and answers {"changed", "status"}, or rejects with the first
// failure ("cannot fix <path>: read-only") or "game not found".
void enable_logging(const kvn_parser::SearchPlaces& places, kvn_shell::Responder& responder);

}  // namespace kvn::log_setup
