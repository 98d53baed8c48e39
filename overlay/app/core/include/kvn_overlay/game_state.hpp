// The current game's summary, kept so a window opened mid-game can catch up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kvn_parser/event.hpp>
#include <kvn_shell/app.hpp>
#include <nlohmann/json.hpp>

namespace kvn {

struct GameSnapshot {
  std::string phase;  // "", "pick", "lobby", "end"
  std::vector<std::string> shop_seen;
  std::optional<std::string> hero;
  std::optional<std::uint32_t> anomaly_dbf;
  std::vector<std::string> shop;
  std::optional<std::string> active_comp;
  bool operator==(const GameSnapshot&) const = default;
};

// {"phase":..,"shop_seen":..,"hero":..,"anomaly_dbf":..,"shop":..,"active_comp":..}
nlohmann::ordered_json to_json(const GameSnapshot& snapshot);

struct GameState {
  std::mutex mutex;
  GameSnapshot snapshot;
};

struct ActiveComp {
  std::mutex mutex;
  std::optional<std::string> slug;
};

// Folds one game event into the snapshot.
void update_snapshot(GameSnapshot& snapshot, const kvn_parser::Event& event);

// Event sink of the log watcher: folds the event into GameState (when
// registered), then emits "kvn://event", kept from the game's start for a
// document that reloads.
void on_game_event(kvn_shell::App& app, const kvn_parser::Event& event);

// Replaces ActiveComp and emits "kvn://active-comp" (string or null).
kvn_shell::Status set_active_comp(kvn_shell::App& app, std::optional<std::string> slug);

// The snapshot with the open comp merged in.
GameSnapshot get_game_snapshot(kvn_shell::App& app);

}  // namespace kvn
