#include "kvn_overlay/fight_odds.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace kvn {

using kvn_shell::Json;

namespace {

// The worker yields the processor to the main thread and the web process:
// playing a fight may take every cycle of its core for a while, and the
// overlay must keep drawing meanwhile.
void lower_own_priority() {
#ifdef __linux__
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 10);
#endif
}

}  // namespace

FightOdds::FightOdds(FightSimulator simulate, Emit emit)
    : simulate_(std::move(simulate)), emit_(std::move(emit)), worker_([this](std::stop_token stop) { run(stop); }) {}

FightOdds::~FightOdds() {
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
    ++generation_;
    if (playing_cancel_) playing_cancel_->store(true);
  }
  worker_.request_stop();
  wake_.notify_all();
  worker_.join();
}

void FightOdds::fight_started(Json combat) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(combat);
    ++generation_;
    if (playing_cancel_) playing_cancel_->store(true);
  }
  wake_.notify_all();
}

void FightOdds::drop() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  ++generation_;
  if (playing_cancel_) playing_cancel_->store(true);
}

void FightOdds::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

void FightOdds::run(std::stop_token stop) {
  lower_own_priority();
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!pending_) {
      busy_ = false;
      idle_.notify_all();
      wake_.wait(lock, stop, [this] { return pending_.has_value(); });
      continue;
    }
    Json combat = std::move(*pending_);
    pending_.reset();
    const std::uint64_t generation = generation_;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    playing_cancel_ = cancel;
    busy_ = true;
    lock.unlock();

    std::optional<Json> odds;
    try {
      odds = simulate_(combat, *cancel);
    } catch (...) {
      odds.reset();  // a board the simulator cannot read shows no odds
    }

    lock.lock();
    playing_cancel_.reset();
    if (odds && !cancel->load() && generation == generation_) {
      // Sent without the lock held. A newer fight that starts meanwhile may
      // follow these odds; the document shows odds only beside their own round.
      lock.unlock();
      emit_(odds_event(combat, *odds));
      lock.lock();
    }
  }
  busy_ = false;
  idle_.notify_all();
}

Json odds_event(const Json& combat, const Json& odds) {
  Json e = Json::object();
  e["type"] = "combat_odds";
  e["round"] = combat.contains("round") ? combat["round"] : Json(nullptr);
  for (const char* key : {"win", "tie", "loss", "damage_dealt", "damage_taken", "lethal_dealt", "lethal_taken",
                          "modeled", "unmodeled"}) {
    e[key] = odds.contains(key) ? odds[key] : Json(nullptr);
  }
  if (!e["modeled"].is_boolean()) e["modeled"] = false;
  if (!e["unmodeled"].is_array()) e["unmodeled"] = Json::array();
  return e;
}

bool is_players_fight(const Json& combat) {
  if (!combat.is_object() || combat.value("type", "") != "combat") return false;
  const auto fighter = combat.find("fighter");
  return fighter == combat.end() || *fighter == "player";
}

void fight_odds_on_event(kvn_shell::App& app, const kvn_parser::Event& event) {
  const std::string_view tag = kvn_parser::wire_tag(event);
  const bool fight = tag == "combat";
  if (!fight && tag != "game_start" && tag != "game_over") return;
  auto odds = app.try_state<FightOdds>();
  if (!odds) return;
  if (!fight) {
    odds->drop();
    return;
  }
  Json combat = Json::parse(kvn_parser::to_json(event), nullptr, false);
  if (is_players_fight(combat)) odds->fight_started(std::move(combat));
}

void start_fight_odds(kvn_shell::App& app, FightSimulator simulate) {
  if (!simulate) return;
  std::weak_ptr<kvn_shell::App> weak = app.weak_from_this();
  // Kept with the game's events, so a document that reloads mid-fight shows them.
  app.manage(std::make_shared<FightOdds>(std::move(simulate), [weak](const Json& event) {
    if (auto a = weak.lock()) (void)a->emit_kept("kvn://event", event, false);
  }));
}

}  // namespace kvn
