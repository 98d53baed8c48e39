/*
 * Keeps the user's settings in memory and in settings.json. Reading goes through
 * read_settings_file() and parse_file_text(), which tell a missing file from an unusable one;
 * load() turns both into defaults. The setters lock the shared Store, change it and save while
 * still holding the lock, so files are written in the order of the changes. save_to() follows
 * links, moves unusable content aside and then replaces the file atomically.
 */
#include "kvn_overlay/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/file_replace.hpp"
#include "kvn_overlay/kept_aside.hpp"

namespace kvn::settings {

using Json = nlohmann::ordered_json;

namespace {

Json opt_num(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// An unset frame is written as null, which parse_file_text() reads back as unset.
Json frame_json(const std::optional<Frame>& f) {
  if (!f) return nullptr;
  Json j = Json::object();
  j["x"] = f->x;
  j["y"] = f->y;
  j["w"] = f->w;
  j["h"] = f->h;
  return j;
}

// A JSON integer within [lo, hi]; floats (even whole ones) are not integers.
template <class T>
std::optional<T> integer_in_range(const nlohmann::json& v) {
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // signed 64-bit maximum would turn negative if read as int64. For an int32 target, 2147483647
  // passes and 2147483648 gives nullopt.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(i);
  }
  return std::nullopt;
}

// Parses strictly, rejecting any object that repeats a key.
std::optional<nlohmann::json> parse_unique_keys(std::string_view text) {
  // The library's parser skips a leading byte order mark by itself, so it has to be caught before
  // parsing.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;  // BOM is not white space
  bool duplicate = false;
  // One set of keys per object still open, innermost last. {"a":{"a":1}} is fine, as the two keys
  // are in different sets; {"a":1,"a":2} is rejected, where the library alone would quietly keep
  // one value.
  std::vector<std::set<std::string>> open_objects;
  nlohmann::json::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::key) {
      if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    }
    // True keeps each value; a repeated key is only noted here and judged once parsing is over.
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

}  // namespace

// The replace handler writes invalid UTF-8 as the replacement character, where the default one
// would throw and stop the save.
std::string to_file_text(const Settings& s) {
  Json j = to_json(s);
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first five keys are always present, as null when an optional has no value. The later ones
// appear only when set, so a plain file stays short.
Json to_json(const Settings& s) {
  Json j = Json::object();
  j["frame"] = frame_json(s.frame);
  j["opacity"] = opt_num(s.opacity);
  j["font_scale"] = opt_num(s.font_scale);
  j["overlay_token"] = s.overlay_token ? Json(*s.overlay_token) : Json(nullptr);
  j["sync_enabled"] = s.sync_enabled;
  if (s.token_unchecked) j["token_unchecked"] = true;
  if (s.service_url) j["service_url"] = *s.service_url;
  if (s.game_folder) j["game_folder"] = *s.game_folder;
  if (s.own_min_games) j["own_min_games"] = *s.own_min_games;
  return j;
}

Json to_json(const SyncConfig& c) {
  Json j = Json::object();
  j["token"] = c.token ? Json(*c.token) : Json(nullptr);
  j["enabled"] = c.enabled;
  if (!c.checked) j["checked"] = false;  // kept without the service's word on it
  return j;
}

// Strict for the older core of the file and lenient for the rest: a wrong type in frame, opacity,
// font_scale, overlay_token or sync_enabled makes the whole file unusable, while a bad value in
// the remaining keys just leaves that field at its default. Unknown keys are ignored, and so are
// lost at the next save.
std::optional<Settings> parse_file_text(std::string_view text) {
  auto parsed = parse_unique_keys(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  Settings s;

  if (auto it = j.find("frame"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    Frame f;
    // All four are checked before any is read, because operator[] on a const object has no defined
    // result for a missing key.
    for (const char* k : {"x", "y", "w", "h"})
      if (!it->contains(k)) return std::nullopt;
    auto x = integer_in_range<std::int32_t>((*it)["x"]);
    auto y = integer_in_range<std::int32_t>((*it)["y"]);
    auto w = integer_in_range<std::uint32_t>((*it)["w"]);
    auto h = integer_in_range<std::uint32_t>((*it)["h"]);
    if (!x || !y || !w || !h) return std::nullopt;
    f = {*x, *y, *w, *h};
    s.frame = f;
  }
  for (auto [key, field] : {std::pair{"opacity", &s.opacity}, std::pair{"font_scale", &s.font_scale}}) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      *field = it->get<double>();
    }
  }
  if (auto it = j.find("overlay_token"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.overlay_token = it->get<std::string>();
  }
  // Unlike the keys above, null is not accepted here: it is not a boolean, so the file is
  // rejected.
  if (auto it = j.find("sync_enabled"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    s.sync_enabled = it->get<bool>();
  }
  if (auto it = j.find("token_unchecked"); it != j.end() && it->is_boolean()) {
    // The flag means nothing without a token, so this must come after overlay_token has been read.
    s.token_unchecked = it->get<bool>() && s.overlay_token.has_value();
  }
  // A service address that is not usable is ignored, not the whole file.
  if (auto it = j.find("service_url"); it != j.end() && it->is_string()) {
    s.service_url = normalise_service_url(it->get<std::string>());
  }
  if (auto it = j.find("game_folder"); it != j.end() && it->is_string()) {
    s.game_folder = normalise_game_folder(it->get<std::string>());
  }
  // Likewise a minimum out of range or not a whole number.
  if (auto it = j.find("own_min_games"); it != j.end()) {
    // The limits are inclusive. A value outside them is dropped, not clamped as in
    // set_own_min_games().
    if (const auto n = integer_in_range<std::uint32_t>(*it); n && *n >= kMinOwnMinGames && *n <= kMaxOwnMinGames)
      s.own_min_games = *n;
  }
  return s;
}

// Accepts a lower-case http or https scheme followed by a host and optional port, and drops
// trailing slashes: "host:8443//" after the scheme becomes "host:8443". A path, query or user part
// is refused, since '/', '?' and '@' are not among the allowed characters.
std::optional<std::string> normalise_service_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return std::nullopt;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 253 + 6) return std::nullopt;
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return std::nullopt;
  }
  if (rest.front() == ':' || rest.front() == '.') return std::nullopt;
  return std::string(url.substr(0, url.find("://") + 3)) + std::string(rest);
}

// Checks the text only, not whether the folder exists. "/games/x//" becomes "/games/x", and "/"
// stays as it is.
std::optional<std::string> normalise_game_folder(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > 4096) return std::nullopt;
  // The explicit length 3 is needed to include the NUL; built from the literal alone, the view
  // would end before it.
  if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Works from a file path alone, without an App or its Store. A missing file, an unusable one and
// an unset folder all give nullopt.
std::optional<std::string> game_folder_in(const std::filesystem::path& settings_file) {
  auto read = read_settings_file(settings_file);  // never blocks on a FIFO
  return read.state == FileState::Usable ? read.settings.game_folder : std::nullopt;
}

std::optional<std::string> service_url_in(const std::filesystem::path& settings_file) {
  auto read = read_settings_file(settings_file);  // never blocks on a FIFO
  return read.state == FileState::Usable ? read.settings.service_url : std::nullopt;
}

std::optional<std::filesystem::path> path(App& app) {
  auto dir = app.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

FileRead read_settings_file(const std::filesystem::path& file) {
  // Without blocking: a FIFO or a device in its place must not hang start-up.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Only ENOENT counts as missing. The difference matters to save_to(), which moves an unusable
  // file aside before writing.
  if (fd < 0) return {errno == ENOENT ? FileState::Missing : FileState::Unusable, {}};
  std::string text;
  bool ok = false;
  struct stat st {};
  // fstat looks at the opened file, so the type and size belong to what is then read. The file may
  // still grow meanwhile, which is why the loop checks the size again.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxFileBytes)) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Only a clean end of file sets `ok`; a read error or too much text leaves it false, so a
      // partial text is never parsed.
      if (n == 0) {
        ok = true;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxFileBytes) break;
    }
  }
  ::close(fd);
  if (!ok) return {FileState::Unusable, {}};
  auto parsed = parse_file_text(text);
  if (!parsed) return {FileState::Unusable, {}};
  return {FileState::Usable, std::move(*parsed)};
}

// Follows links at the last component only and returns the first path that is not a link, even if
// nothing exists there. A dangling link therefore yields the place where the file is to be
// created.
std::optional<std::filesystem::path> write_target(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(p, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the folder of the link: /a/s.json linking to ../b/s.json gives
    // /a/../b/s.json.
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return std::nullopt;  // a loop
}

std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  const auto kept = keep_aside(file.filename().string(), "invalid", [&](const std::string& name) {
    // RENAME_NOREPLACE makes the rename fail when the name is taken, so a copy kept earlier is not
    // overwritten. keep_aside receives 0 or the errno.
    return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, (folder / name).c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  });
  if (!kept) return std::nullopt;
  const auto aside = folder / *kept;
  // It may hold the token: the user's alone (a folder stays one they can open).
  struct stat st {};
  // lstat, so that a link to a folder does not count as a folder itself.
  const bool is_folder = ::lstat(aside.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  ::chmod(aside.c_str(), is_folder ? 0700 : 0600);
  return aside;
}

Settings load(App& app) {
  auto file = path(app);
  if (!file) return {};
  auto read = read_settings_file(*file);
  return read.state == FileState::Usable ? std::move(read.settings) : Settings{};
}

// Returns false if something in the way could not be moved aside or the write failed. Moving aside
// has to come before replace_file(), which would otherwise destroy the old content.
bool save_to(const std::filesystem::path& file, const Settings& s) {
  // Through a symbolic link to its target (dotfile managers link the file),
  // unless the link ends at something that is not a file (a device, a FIFO):
  // then the entry in our own folder is replaced, nothing out there.
  std::filesystem::path target = write_target(file).value_or(file);
  struct stat st {};
  // stat follows links, so for a chain that ends nowhere this is false and a new file is written
  // at the target.
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    target = file;
    // A folder in the file's own place cannot be replaced by a file: it is
    // kept aside with what it holds, like a file that could not be read.
    struct stat own {};
    if (::lstat(file.c_str(), &own) == 0 && S_ISDIR(own.st_mode) && !set_aside(file)) return false;
  }
  // A file that could not be read is kept aside, never written over: it may
  // hold the token or a hand edit one value away from valid.
  if (exists && S_ISREG(st.st_mode) && read_settings_file(target).state == FileState::Unusable &&
      !set_aside(target))
    return false;
  // The folder is tightened only when the target lies beside `file`; for a link into another
  // folder, that folder keeps its permissions.
  return replace_file(target, to_file_text(s), /*private_folder=*/target.parent_path() == file.parent_path());
}

bool replace_file(const std::filesystem::path& file, std::string_view text, bool private_folder) {
  const auto dir = file.parent_path();
  std::error_code ec;
  // The error is not examined; the result of the atomic replacement decides what is returned.
  std::filesystem::create_directories(dir, ec);
  // The file holds the account token: keep the folder private to the user
  // (not a folder a link points into: that one is the user's to set).
  if (private_folder) ::chmod(dir.c_str(), 0700);
  return replace_file_atomically(file, text, 0600) == 0;
}

// The outcome is dropped: after a failed write the change still holds in memory, but not for the
// next start.
void save(App& app, const Settings& s) {
  auto file = path(app);
  if (!file) return;
  (void)save_to(*file, s);
}

// Returns a copy made under the lock, so the caller can use it without holding the mutex.
Settings get_settings(App& app) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  return store->settings;
}

// Values are clamped before they are stored, so memory and file hold the same numbers.
void set_settings(App& app, double opacity, double font_scale) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  store->settings.opacity = std::clamp(opacity, kMinOpacity, kMaxOpacity);
  store->settings.font_scale = std::clamp(font_scale, kMinFontScale, kMaxFontScale);
  save(app, store->settings);
}

SyncConfig get_sync_config(App& app) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  // The last member is "checked", the opposite of the stored token_unchecked.
  return {store->settings.overlay_token, store->settings.sync_enabled, !store->settings.token_unchecked};
}

void set_sync_enabled(App& app, bool enabled) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  store->settings.sync_enabled = enabled;
  save(app, store->settings);
}

// nullopt clears the address, and the key then disappears from the file. The text is stored as
// passed; parse_file_text() normalises it on the next read.
void set_service_url(App& app, std::optional<std::string> url) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  store->settings.service_url = std::move(url);
  save(app, store->settings);
}

void set_game_folder(App& app, std::optional<std::string> folder) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  store->settings.game_folder = std::move(folder);
  save(app, store->settings);
}

// The lock ends with the inner block, before the event goes out, so emitting does not happen with
// the Store locked. Listeners get the clamped number, not the requested one.
void set_own_min_games(App& app, std::uint32_t games) {
  const std::uint32_t n = std::clamp(games, kMinOwnMinGames, kMaxOwnMinGames);
  {
    auto store = require_state<Store>(app, "Store");
    std::lock_guard lock(store->mutex);
    store->settings.own_min_games = n;
    save(app, store->settings);
  }
  (void)app.emit("kvn://own-min-games", n);
}

// Storing a token also turns syncing on, even if it was off before. An unchecked token is marked
// in the file, so the mark survives a restart.
void store_token(App& app, std::string token, bool checked) {
  auto store = require_state<Store>(app, "Store");
  std::lock_guard lock(store->mutex);
  store->settings.overlay_token = std::move(token);
  store->settings.token_unchecked = !checked;
  store->settings.sync_enabled = true;
  save(app, store->settings);
}

}  // namespace kvn::settings
