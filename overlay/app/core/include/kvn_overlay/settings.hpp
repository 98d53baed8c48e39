// The user's settings, "settings.json" in the configuration directory, and
// the main overlay's frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kvn_shell/app.hpp>
#include <nlohmann/json.hpp>

namespace kvn::settings {

using kvn_shell::App;

// A window rectangle in logical points.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Frame&) const = default;
};

struct Settings {
  std::optional<Frame> frame;
  std::optional<double> opacity;
  std::optional<double> font_scale;
  std::optional<std::string> overlay_token;
  bool sync_enabled = false;
  // The token was kept without the service's word on it ("token_unchecked";
  // written only when true).
  bool token_unchecked = false;
  // The player's statistics service ("service_url"; written only when set).
  std::optional<std::string> service_url;
  // The game's folder chosen by the player ("game_folder"; written only when set).
  std::optional<std::string> game_folder;
  // Below this many games the player's own figures of a hero show as "few
  // games" ("own_min_games"; written only when set; kDefaultOwnMinGames else).
  std::optional<std::uint32_t> own_min_games;
  bool operator==(const Settings&) const = default;
};

struct SyncConfig {
  std::optional<std::string> token;
  bool enabled = false;
  bool checked = true;  // false: kept while the service could not be reached to check it
};

// The one shared settings record.
struct Store {
  explicit Store(Settings s = {}) : settings(std::move(s)) {}
  std::mutex mutex;
  Settings settings;
};

// File form: two-space indent, fixed key order, no trailing newline.
std::string to_file_text(const Settings& s);
// The reading rules; nullopt when the text is unusable in any way.
std::optional<Settings> parse_file_text(std::string_view text);
// Compact command forms.
nlohmann::ordered_json to_json(const Settings& s);
nlohmann::ordered_json to_json(const SyncConfig& c);

// <config dir>/settings.json; nullopt when the directory cannot be resolved.
std::optional<std::filesystem::path> path(App& app);
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

enum class FileState { Missing, Usable, Unusable };
struct FileRead {
  FileState state = FileState::Missing;
  Settings settings;
};
// Reads a settings file (links followed) without blocking: only a regular
// file of at most kMaxFileBytes whose text passes the reading rules is usable.
FileRead read_settings_file(const std::filesystem::path& file);
// Where a write of `file` goes: the end of its chain of symbolic links;
// nullopt for a loop.
std::optional<std::filesystem::path> write_target(const std::filesystem::path& file);
// Renames `file` to "<name>.invalid-<UTC time>" beside it (never over
// another file), mode 0600. The new path, or nullopt.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

// Defaults on any failure.
Settings load(App& app);
// Atomic replace (temporary file, fsync, rename), 0600 in a 0700 folder.
// Failures are silent.
void save(App& app, const Settings& s);
// Same, to an explicit file: written through a symbolic link to its target
// when that is a regular file or missing (else the link itself is replaced);
// an unusable regular file is set aside first (no write if that fails).
bool save_to(const std::filesystem::path& file, const Settings& s);
// Replaces `file` with `text` atomically, private to the user; the folder is
// made 0700 when `private_folder`.
bool replace_file(const std::filesystem::path& file, std::string_view text, bool private_folder = true);

Settings get_settings(App& app);
// The ranges of the settings page's sliders; set_settings keeps the values
// inside them, whatever a caller sends.
inline constexpr double kMinOpacity = 0.5, kMaxOpacity = 1.0;
inline constexpr double kMinFontScale = 0.9, kMaxFontScale = 1.3;
// Clamps both values into their ranges and saves them; the caller rejects
// values that are not finite.
void set_settings(App& app, double opacity, double font_scale);
SyncConfig get_sync_config(App& app);
void set_sync_enabled(App& app, bool enabled);
// `checked`: the service accepted it (or it came from the service itself).
void store_token(App& app, std::string token, bool checked = true);

// "http(s)://host[:port]" with the trailing "/" dropped; nullopt for anything
// else (a path, a query, credentials, another scheme).
std::optional<std::string> normalise_service_url(std::string_view url);
// Stores the player's service (nullopt: back to the build's); used from the next start.
void set_service_url(App& app, std::optional<std::string> url);
// The service chosen in a settings file, read before the shell starts.
std::optional<std::string> service_url_in(const std::filesystem::path& settings_file);

// An absolute path, without a line break or NUL, of at most 4096 bytes, with
// the trailing "/" dropped; nullopt for anything else.
std::optional<std::string> normalise_game_folder(std::string_view path);
// Stores the game's folder (nullopt: found by itself again).
void set_game_folder(App& app, std::optional<std::string> folder);
// The game folder chosen in a settings file (for the command line, without a window).
std::optional<std::string> game_folder_in(const std::filesystem::path& settings_file);

// The range of "own_min_games", and its value when none was chosen.
inline constexpr std::uint32_t kMinOwnMinGames = 1, kMaxOwnMinGames = 100, kDefaultOwnMinGames = 3;
// Stores the minimum (clamped into its range) and tells every document
// ("kvn://own-min-games" with the number).
void set_own_min_games(App& app, std::uint32_t games);

// ---- window frames

// Whether moves and resizes of "main" are saved; off during the hero pick.
struct FramePersist {
  explicit FramePersist(bool on = true) : value(on) {}
  std::atomic<bool> value;
};

// Sending end of the frame saver's channel. Copies share one sender; the
// saver thread ends once the last copy is gone.
class FrameSaverTx {
 public:
  struct Channel;
  struct Sender;
  explicit FrameSaverTx(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}
  // False when the saver is gone.
  bool send() const;

 private:
  std::shared_ptr<Sender> sender_;
};

inline constexpr std::chrono::milliseconds kSettleTime{500};
inline constexpr std::uint32_t kMinWidth = 240, kMinHeight = 320;
inline constexpr double kVisibleThreshold = 80;
inline constexpr std::uint32_t kDefaultWidth = 340, kDefaultHeight = 760;
inline constexpr std::int32_t kDefaultX = 60, kDefaultY = 60;

// Starts the saver thread (detached); it keeps only a weak handle to the app.
FrameSaverTx spawn_frame_saver(App& app, std::chrono::milliseconds settle = kSettleTime);

// Physical geometry to a logical frame: divide, round half away from zero,
// saturate.
Frame to_logical_frame(kvn_shell::PhysicalPosition pos, kvn_shell::PhysicalSize size, double scale);

// Where a frame of `size` at `pos` may go: unmoved when some monitor shows at
// least 80 x 80 of it, else clamped onto the monitor showing most of it.
kvn_shell::LogicalPosition clamp_onto_monitor(kvn_shell::LogicalPosition pos, kvn_shell::LogicalSize size,
                                              const std::vector<kvn_shell::Monitor>& monitors);

// Where a saved frame goes back: its size raised to the 240 x 320 floor and
// cut to the monitor it lands on (the one showing most of it), then moved
// onto a monitor as clamp_onto_monitor does. No monitors: only the floor.
std::pair<kvn_shell::LogicalPosition, kvn_shell::LogicalSize> bounded_frame(
    const Frame& saved, const std::vector<kvn_shell::Monitor>& monitors);

void restore_frame(App& app, kvn_shell::Window& window);
void reset_frame(App& app, kvn_shell::Window& window);

// Hero-pick banner across the top of the monitor, and back.
void begin_hero_pick_layout(App& app, kvn_shell::Window& window);
// Returns the logical size it asked the window for (the user's frame).
kvn_shell::LogicalSize end_hero_pick_layout(App& app, kvn_shell::Window& window);

}  // namespace kvn::settings
