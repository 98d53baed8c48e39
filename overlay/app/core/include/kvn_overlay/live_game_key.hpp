// The key of each game the log watcher sees end (the history's key: seed or
// digest), carried to the documents with the game's end so that the live
// match report names the game as the history and an import of the log do.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include <kvn_parser/event.hpp>
#include <kvn_shell/app.hpp>

namespace kvn {

// The watcher tells a game's key just before its game over event; that event
// may then be held back (catch-up) and go to the documents or only to the
// history. Keys wait here in order, one for each game over. Watcher thread only.
class LiveGameKeys {
 public:
  void push(std::optional<std::string> key) { keys_.push_back(std::move(key)); }
  // The key of the game over about to go out, if any.
  std::optional<std::string> take_for(const kvn_parser::Event& event);

 private:
  std::deque<std::optional<std::string>> keys_;
};

// Sends {"type":"game_key","key":...} as a "kvn://event" of the running game
// (kept with it for a document that reloads), just before its game over.
void emit_game_key(kvn_shell::App& app, const std::string& key);

}  // namespace kvn
