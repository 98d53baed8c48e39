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
    out.push_back(user / "AppData" / "Local" / "Blizzard" / "Hearthstone" / "log.config");
  }
  return out;
}

fs::path mac_log_config(const fs::path& home) {
  return home / "Library" / "Preferences" / "Blizzard" / "Hearthstone" / "log.config";
}

void add_prefix(const fs::path& prefix, const char* kind, std::vector<Installation>& out) {
  for (const auto& dir : sub_folders(prefix / "drive_c")) {
    if (dir.filename().string().rfind("Program Files", 0) != 0) continue;
    const fs::path game = dir / "Hearthstone";
    if (!is_dir(game)) continue;
    out.push_back({game, game / "Logs", prefix_log_configs(prefix), kind});
  }
}

}  // namespace

std::optional<fs::path> wine_prefix_of(const fs::path& p) {
  fs::path prefix;
  std::optional<fs::path> found;
  for (const auto& part : p) {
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
    fs::path game = logs.has_filename() ? logs.parent_path() : logs.parent_path().parent_path();
    Installation inst{game, fs::path(places.logs_dir_env), {}, "KVN_LOGS_DIR"};
    if (auto prefix = wine_prefix_of(logs)) {
      inst.log_configs = prefix_log_configs(*prefix);
    } else if (!places.home.empty() && game.parent_path() == places.applications) {
      inst.log_configs = {mac_log_config(places.home)};
    }
    out.push_back(std::move(inst));
    return out;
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
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
      best = &inst;
      best_time = t;
    }
  }
  return (best ? *best : installations.front()).logs_dir;
}

}  // namespace kvn_parser
