/*
 * Holds events while a log is first read to its end, then sends them all to past_ if the last game
 * had finished, else to live_; later events go straight to live_.
 */
#include "kvn_overlay/catch_up.hpp"

#include <variant>

namespace kvn {

bool last_game_over(const std::vector<kvn_parser::Event>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (std::holds_alternative<kvn_parser::GameOver>(*it)) return true;
    if (std::holds_alternative<kvn_parser::GameStart>(*it)) return false;
  }
  // With neither a start nor an end, the batch counts as live.
  return false;
}

CatchUp::CatchUp(Sink live, Sink past, bool log_at_start)
    : live_(std::move(live)), past_(std::move(past)), holding_(log_at_start) {}

void CatchUp::on_event(const kvn_parser::Event& event) {
  if (holding_) {
    held_.push_back(event);
  } else {
    live_(event);
  }
}

void CatchUp::on_read_to_end() {
  if (!holding_) return;
  holding_ = false;
  const Sink& to = last_game_over(held_) ? past_ : live_;
  for (const auto& e : held_)
    if (to) to(e);
  held_.clear();
  held_.shrink_to_fit();
}

}  // namespace kvn
