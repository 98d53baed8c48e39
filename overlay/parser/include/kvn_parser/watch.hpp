// Finds and follows the newest Power.log and delivers the parser's events.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "kvn_parser/card_names.hpp"
#include "kvn_parser/event.hpp"

namespace kvn_parser {

// KVN_LOGS_DIR when set and not empty, else the logs folder of the game's
// installation that wrote a Power.log last (see install.hpp), else
// "/Applications/Hearthstone/Logs".
std::filesystem::path default_logs_dir();

// Power.log of the newest subdirectory (by name) that has one.
std::optional<std::filesystem::path> newest_power_log(const std::filesystem::path& logs_dir);

// What a watch tells beside the events; every part is optional.
struct WatchExtras {
  // The card names the log teaches (each card once per log read from its
  // start), after the events of the same lines.
  std::function<void(const std::vector<CardName>&)> on_card_names;
  // Called just before each game over event with the key the player's history
  // gives that game (game_key.hpp), or nothing when the game's start was not read.
  std::function<void(const std::optional<std::string>&)> on_game_key;
};

// Runs until an I/O error stops it (or `stop` is requested, for tests) and
// returns the error's text, e.g. "Permission denied (os error 13)"; after a
// stop request it returns an empty text. A missing logs folder is waited for.
// Wakes on inotify notifications as well as every 250 ms.
// Only regular files are followed (a FIFO or a device at the log's path is
// left alone). A log that shrank or was replaced at its path is read again
// from its start with a fresh parser.
// `on_event` is called on the calling thread, in production order.
// `on_read_to_end`, when given, is called once for each log the watcher
// opens, after the events of everything the log held up to then were
// delivered (also when it held none): the point where reading what was
// written before turns into following what is written now.
std::string watch(const std::filesystem::path& logs_dir,
                  const std::function<void(const Event&)>& on_event,
                  std::stop_token stop = {},
                  const std::function<void()>& on_read_to_end = {},
                  const WatchExtras& extras = {});

}  // namespace kvn_parser
