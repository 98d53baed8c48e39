// Where the game is installed: the folders searched for Hearthstone, and where
// each installation keeps its logs and its per-user log.config.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvn_parser {

// The inputs of the search, so it can run over a made-up HOME.
struct SearchPlaces {
  std::filesystem::path home;                              // empty: no HOME
  std::string logs_dir_env;                                // KVN_LOGS_DIR; empty: not set
  std::filesystem::path applications = "/Applications";  // macOS applications folder
  std::filesystem::path game_folder;                       // chosen by the player; empty: none
};

// HOME and KVN_LOGS_DIR of this process.
SearchPlaces search_places();

struct Installation {
  std::filesystem::path folder;    // the game's folder, holds client.config
  std::filesystem::path logs_dir;  // the folder of the Hearthstone_<date> log folders
  // Per-user log.config files the game reads (they need not exist yet); empty
  // when the place is unknown (KVN_LOGS_DIR outside a Wine prefix).
  std::vector<std::filesystem::path> log_configs;
  std::string kind;  // "KVN_LOGS_DIR", "Game folder", "macOS", "Lutris", "Bottles", "Wine"
};

// With KVN_LOGS_DIR set, the one installation it names (its parent folder is
// the game's folder). Else, when the game folder chosen holds the game, the
// installations there (see chosen_installations). Otherwise every existing <prefix>/drive_c/Program Files*/
// Hearthstone of the Wine prefixes $HOME/Games/* (Lutris), the Bottles bottles
// (Flatpak, then native) and $HOME/.wine, preceded by /Applications/Hearthstone.
std::vector<Installation> find_installations(const SearchPlaces& places);

// The game in the folder the player chose: a Wine prefix (a folder holding
// drive_c) as the search reads any; else the game's folder itself, its "Logs"
// folder or the folder holding "Hearthstone". A folder counts as the game's when
// it holds client.config, Logs, Hearthstone.exe, Hearthstone.app or
// Hearthstone_Data. Nothing when the folder is not absolute, missing or not the
// game's.
std::vector<Installation> chosen_installations(const SearchPlaces& places);

// The Wine prefix that holds `p`: the folder above its last "drive_c" component.
std::optional<std::filesystem::path> wine_prefix_of(const std::filesystem::path& p);

// The logs folder to follow: the installation whose newest Power.log was
// written last, else the first installation, else the macOS default.
std::filesystem::path choose_logs_dir(const std::vector<Installation>& installations);

}  // namespace kvn_parser
