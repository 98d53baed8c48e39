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
};

// HOME and KVN_LOGS_DIR of this process.
SearchPlaces search_places();

struct Installation {
  std::filesystem::path folder;    // the game's folder, holds client.config
  std::filesystem::path logs_dir;  // the folder of the Hearthstone_<date> log folders
  // Per-user log.config files the game reads (they need not exist yet); empty
  // when the place is unknown (KVN_LOGS_DIR outside a Wine prefix).
  std::vector<std::filesystem::path> log_configs;
  std::string kind;  // "KVN_LOGS_DIR", "macOS", "Lutris", "Bottles", "Wine"
};

// With KVN_LOGS_DIR set, the one installation it names (its parent folder is
// the game's folder). Otherwise every existing <prefix>/drive_c/Program Files*/
// Hearthstone of the Wine prefixes $HOME/Games/* (Lutris), the Bottles bottles
// (Flatpak, then native) and $HOME/.wine, preceded by /Applications/Hearthstone.
std::vector<Installation> find_installations(const SearchPlaces& places);

// The Wine prefix that holds `p`: the folder above its last "drive_c" component.
std::optional<std::filesystem::path> wine_prefix_of(const std::filesystem::path& p);

// The logs folder to follow: the installation whose newest Power.log was
// written last, else the first installation, else the macOS default.
std::filesystem::path choose_logs_dir(const std::vector<Installation>& installations);

}  // namespace kvn_parser
