// The log setup assistant: checks that the game writes the Power.log the
// overlay follows, and writes the settings that are missing.
//
// The game writes a log only for the sections enabled in its per-user
// log.config, and caps a log file's size unless client.config in its folder
// lifts the cap. Everything here works over given paths, so tests run it
// against made-up installations. One file's check and fix is in
// game_config_file.hpp, the overlay's idle line in log_status.hpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <kvn_parser/install.hpp>
#include <kvn_shell/app.hpp>

#include "kvn_overlay/game_config_file.hpp"

namespace kvn::log_setup {

struct InstallationCheck {
  kvn_parser::Installation installation;
  std::vector<FileCheck> log_configs;  // one per known log.config
  FileCheck client_config;
  std::optional<std::filesystem::path> power_log;  // the newest one
  std::optional<std::filesystem::file_time_type> power_log_written;
  bool set_up() const;
  // No log.config to check: outside a Wine prefix there is no knowing which
  // user's log.config the game reads.
  bool log_configs_unknown() const;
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

// The logs folder the overlay follows. While the game is not installed (and
// KVN_LOGS_DIR is not set) it looks again every `every`, so a game installed
// after the overlay started is followed; after a stop request it gives the
// default folder.
std::filesystem::path logs_dir_to_follow(std::stop_token stop, const std::function<kvn_parser::SearchPlaces()>& places,
                                         std::chrono::milliseconds every = std::chrono::seconds(1));

// Where the game was looked for, in words ("/Applications/Hearthstone, ...").
std::string looked_in(const kvn_parser::SearchPlaces& places);

}  // namespace kvn::log_setup
