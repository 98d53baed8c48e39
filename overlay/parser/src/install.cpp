/*
 * Finds the game's installations and picks the logs folder to read. KVN_LOGS_DIR wins outright,
 * then a chosen game folder if it yields a game; otherwise the macOS applications folder and the
 * Wine prefixes under home are searched. Each route yields installations with their logs folder
 * and the log.config paths known for them, and choose_logs_dir then prefers the one whose Power
 * log was written last. Subfolders are visited in byte order, so the result doesn't depend on the
 * order the file system lists them in.
 */
#include "kvn_parser/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "kvn_parser/watch.hpp"

namespace kvn_parser {
namespace fs = std::filesystem;
namespace {

// stat follows links, so a link to a folder counts; a path that can't be examined counts as no
// folder.
bool is_dir(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sub-folders of `dir` in byte order of their names; nothing when unreadable.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_dir(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The game reads its log.config from each Windows user's local app data.
std::vector<fs::path> prefix_log_configs(const fs::path& prefix) {
  std::vector<fs::path> out;
  for (const auto& user : sub_folders(prefix / "drive_c" / "users")) {
    if (user.filename() == "Public") continue;
    // Listed whether or not the file exists.
    out.push_back(user / "AppData" / "Local" / "Blizzard" / "Hearthstone" / "log.config");
  }
  return out;
}

fs::path mac_log_config(const fs::path& home) {
  return home / "Library" / "Preferences" / "Blizzard" / "Hearthstone" / "log.config";
}

void add_prefix(const fs::path& prefix, const char* kind, std::vector<Installation>& out) {
  for (const auto& dir : sub_folders(prefix / "drive_c")) {
    // A test for a prefix, which takes in both `Program Files` and `Program Files (x86)`.
    if (dir.filename().string().rfind("Program Files", 0) != 0) continue;
    const fs::path game = dir / "Hearthstone";
    if (!is_dir(game)) continue;
    out.push_back({game, game / "Logs", prefix_log_configs(prefix), kind});
  }
}

// The log.config files of a game in a folder named to us: its Wine prefix's,
// or the macOS one; none where that is unknown.
std::vector<fs::path> log_configs_of_game(const fs::path& game, const SearchPlaces& places) {
  // The Wine prefix is tried first; the macOS path is given only for a game directly inside the
  // applications folder.
  if (auto prefix = wine_prefix_of(game)) return prefix_log_configs(*prefix);
  if (!places.home.empty() && game.parent_path() == places.applications) return {mac_log_config(places.home)};
  return {};
}

bool looks_like_game(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : {"client.config", "Logs", "Hearthstone.exe", "Hearthstone.app", "Hearthstone_Data"}) {
    if (fs::exists(folder / name, ec)) return true;
  }
  return false;
}

}  // namespace

std::vector<Installation> chosen_installations(const SearchPlaces& places) {
  std::vector<Installation> out;
  fs::path folder = places.game_folder.lexically_normal();
  // A trailing slash leaves an empty last part: /g/Game/ becomes /g/Game, so the name tests below
  // work.
  if (!folder.has_filename()) folder = folder.parent_path();
  if (!folder.is_absolute() || !is_dir(folder)) return out;
  if (is_dir(folder / "drive_c")) {
    add_prefix(folder, "Game folder", out);
    return out;
  }
  fs::path game = folder.filename() == "Logs" ? folder.parent_path() : folder;
  // Lets the user name the folder that holds the game: one with no marker of its own is swapped
  // for its Hearthstone subfolder if that has one.
  if (!looks_like_game(game) && looks_like_game(game / "Hearthstone")) game /= "Hearthstone";
  if (!looks_like_game(game)) return out;
  out.push_back({game, game / "Logs", log_configs_of_game(game, places), "Game folder"});
  return out;
}

std::optional<fs::path> wine_prefix_of(const fs::path& p) {
  fs::path prefix;
  std::optional<fs::path> found;
  for (const auto& part : p) {
    // `prefix` holds the parts before this one, and a later drive_c overrides an earlier one.
    // /home/u/.wine/drive_c/Games gives /home/u/.wine; a drive_c that opens the path is passed
    // over.
    if (part == "drive_c" && !prefix.empty()) found = prefix;
    prefix /= part;
  }
  return found;
}

SearchPlaces search_places() {
  SearchPlaces places;
  if (const char* home = std::getenv("HOME"); home && *home) places.home = home;
  if (const char* env = std::getenv("KVN_LOGS_DIR"); env && *env) places.logs_dir_env = env;
  return places;
}

std::vector<Installation> find_installations(const SearchPlaces& places) {
  std::vector<Installation> out;
  if (!places.logs_dir_env.empty()) {
    const fs::path logs = fs::path(places.logs_dir_env).lexically_normal();
    // With a trailing slash the first parent_path only drops the slash: /g/Logs/ needs two steps
    // to reach /g, /g/Logs one.
    fs::path game = logs.has_filename() ? logs.parent_path() : logs.parent_path().parent_path();
    out.push_back({game, fs::path(places.logs_dir_env), log_configs_of_game(game, places), "KVN_LOGS_DIR"});
    return out;
  }
  if (!places.game_folder.empty()) {
    out = chosen_installations(places);
    // A chosen folder that yields no game falls through to the usual search.
    if (!out.empty()) return out;
  }
  if (const fs::path mac = places.applications / "Hearthstone"; is_dir(mac)) {
    Installation inst{mac, mac / "Logs", {}, "macOS"};
    if (!places.home.empty()) inst.log_configs = {mac_log_config(places.home)};
    out.push_back(std::move(inst));
  }
  if (places.home.empty()) return out;
  const fs::path& home = places.home;
  for (const auto& prefix : sub_folders(home / "Games")) add_prefix(prefix, "Lutris", out);
  for (const auto& bottles : {home / ".var/app/com.usebottles.bottles/data/bottles/bottles",
                              home / ".local/share/bottles/bottles"}) {
    for (const auto& prefix : sub_folders(bottles)) add_prefix(prefix, "Bottles", out);
  }
  add_prefix(home / ".wine", "Wine", out);
  return out;
}

fs::path choose_logs_dir(const std::vector<Installation>& installations) {
  if (installations.empty()) return "/Applications/Hearthstone/Logs";
  const Installation* best = nullptr;
  struct timespec best_time{};
  for (const auto& inst : installations) {
    const auto log = newest_power_log(inst.logs_dir);
    struct stat st{};
    if (!log || ::stat(log->c_str(), &st) != 0) continue;
    const auto& t = st.st_mtim;
    // Strictly newer wins, down to the nanosecond, so on a tie the earlier installation stays.
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
      best = &inst;
      best_time = t;
    }
  }
  // When no installation has a Power log, the first one's folder is used.
  return (best ? *best : installations.front()).logs_dir;
}

}  // namespace kvn_parser
