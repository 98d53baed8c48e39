// What the log held when the overlay started. A game that was already over
// then is history (the history window has it), not the game at hand: the
// overlay starts idle instead of showing that game's end, until a new game
// starts. A game still running then is shown as it is.
#pragma once

#include <functional>
#include <vector>

#include <kvn_parser/event.hpp>

namespace kvn {

// Whether the last game among `events` is over (it has a game over after its
// start). False when no game starts there.
bool last_game_over(const std::vector<kvn_parser::Event>& events);

class CatchUp {
 public:
  using Sink = std::function<void(const kvn_parser::Event&)>;
  // `live`: the overlay's event sink. `past`: where the events of a game that
  // was over go instead (the history). `log_at_start`: whether there was a
  // log to read when the watcher started; without one, every event is live.
  CatchUp(Sink live, Sink past, bool log_at_start = true);

  // Events are held until the watcher has read the log it opened first to its
  // end; afterwards they go to `live` at once.
  void on_event(const kvn_parser::Event& event);
  // The watcher's word that the log is read to its end: the held events go to
  // `live`, or all to `past` when the last game among them is over.
  void on_read_to_end();

 private:
  Sink live_;
  Sink past_;
  bool holding_ = true;
  std::vector<kvn_parser::Event> held_;
};

}  // namespace kvn
