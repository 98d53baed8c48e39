// The game's folder chosen by the player, for an installation the search does
// not find by itself: checked, kept in the settings, and followed at once by
// the log watcher and the history. KVN_LOGS_DIR still wins over it.
#pragma once

#include <optional>
#include <string>

#include <kvn_shell/app.hpp>
#include <kvn_shell/command.hpp>

namespace kvn::game_folder {

// Keeps `folder` (nullopt: the game is found by itself again) and, when it
// changed, follows the game found from then on. Answers {"game_folder",
// "status"}, the status being the idle line's ("get_log_status").
kvn_shell::Json use(kvn_shell::App& app, std::optional<std::string> folder);

// The command "set_game_folder" (`path`: text, or null/empty to forget it):
// rejects a path that is not absolute ("not an absolute folder path") or a
// folder without the game ("no Hearthstone in <folder>").
void set(kvn_shell::App& app, std::optional<std::string> path, kvn_shell::Responder& responder);

// The command "choose_game_folder": the shell's folder chooser, opened at the
// folder kept; then as "set_game_folder". Answers null when cancelled.
void choose(kvn_shell::App& app, std::shared_ptr<kvn_shell::Responder> responder);

}  // namespace kvn::game_folder
