// The odds of each fight: when a fight starts, its boards are played out on a
// worker thread of their own (never the main thread), and the odds reach every
// document as a "combat_odds" game event, kept like the game's other events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <kvn_parser/event.hpp>
#include <kvn_shell/app.hpp>

namespace kvn {

// Plays out one "combat" event. Answers the odds: "win", "tie", "loss",
// "damage_dealt" and "damage_taken" ({"mean","p10","p90"}), "lethal_dealt",
// "lethal_taken" (null when the heroes' health is not known), "modeled" and
// "unmodeled"; nullopt when `cancelled` was set meanwhile or the boards cannot
// be played. Called on the worker thread only.
using FightSimulator =
    std::function<std::optional<kvn_shell::Json>(const kvn_shell::Json& combat, const std::atomic<bool>& cancelled)>;

// Managed state. One fight is played at a time; a newer fight cancels the one
// being played, and only the newest fight's odds are ever sent.
class FightOdds {
 public:
  using Emit = std::function<void(const kvn_shell::Json& event)>;
  FightOdds(FightSimulator simulate, Emit emit);
  // Cancels what is being played and waits for the worker to stop.
  ~FightOdds();
  FightOdds(const FightOdds&) = delete;
  FightOdds& operator=(const FightOdds&) = delete;

  // A fight started: its odds replace whatever is pending or being played.
  void fight_started(kvn_shell::Json combat);
  // The game started again or ended: nothing pending is sent.
  void drop();
  // Blocks until nothing is pending or being played (tests).
  void wait_idle();

 private:
  void run(std::stop_token stop);

  FightSimulator simulate_;
  Emit emit_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::optional<kvn_shell::Json> pending_;  // guarded by mutex_
  std::uint64_t generation_ = 0;           // guarded by mutex_; bumped by every fight and drop
  bool busy_ = false;                      // guarded by mutex_
  // Set to stop the fight being played; each play has its own flag.
  std::shared_ptr<std::atomic<bool>> playing_cancel_;  // guarded by mutex_
  std::jthread worker_;  // last: started once the fields above exist
};

// The odds event for one fight: {"type":"combat_odds","round":R,<the simulator's fields>}.
kvn_shell::Json odds_event(const kvn_shell::Json& combat, const kvn_shell::Json& odds);

// Whether a "combat" event is one the odds are played for: the player's own
// fight (in Duos, not the teammate's).
bool is_players_fight(const kvn_shell::Json& combat);

// The watcher's hook: hands each player's fight to the managed FightOdds and
// drops pending work at a game's start and end.
void fight_odds_on_event(kvn_shell::App& app, const kvn_parser::Event& event);

// Registers the managed FightOdds with `simulate`; without a simulator the
// overlay shows no odds.
void start_fight_odds(kvn_shell::App& app, FightSimulator simulate);

}  // namespace kvn
