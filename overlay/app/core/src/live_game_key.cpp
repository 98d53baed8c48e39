/*
 * Hands out queued game keys, oldest first, one for each GameOver event, and sends a key to the
 * app as a game_key event. Other events leave the queue untouched.
 */
#include "kvn_overlay/live_game_key.hpp"

namespace kvn {

std::optional<std::string> LiveGameKeys::take_for(const kvn_parser::Event& event) {
  if (!std::holds_alternative<kvn_parser::GameOver>(event) || keys_.empty()) return std::nullopt;
  auto key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void emit_game_key(kvn_shell::App& app, const std::string& key) {
  kvn_shell::Json payload = kvn_shell::Json::object();
  payload["type"] = "game_key";
  payload["key"] = key;
  (void)app.emit_kept("kvn://event", payload, false);
}

}  // namespace kvn
