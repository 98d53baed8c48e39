/*
 * Keeps a summary of the running match and passes the parser's events on to the overlay's
 * documents. Each event first updates the shared snapshot under its mutex and is then emitted as
 * JSON. The chosen comp lives in a state of its own with its own mutex, and the two are joined
 * only when a snapshot is asked for.
 */
#include "kvn_overlay/game_state.hpp"

#include <algorithm>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/windows.hpp"

namespace kvn {

namespace {
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
// Merges several lambdas into one visitor. A lambda for an exact event type wins over the generic
// `const auto&` one, which takes the events that change nothing here.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

nlohmann::ordered_json to_json(const GameSnapshot& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["phase"] = s.phase;
  j["shop_seen"] = s.shop_seen;
  j["hero"] = opt(s.hero);
  j["anomaly_dbf"] = opt(s.anomaly_dbf);
  j["shop"] = s.shop;
  j["active_comp"] = opt(s.active_comp);
  return j;
}

void update_snapshot(GameSnapshot& s, const kvn_parser::Event& event) {
  using namespace kvn_parser;
  std::visit(Overload{
                 [&](const GameStart&) {
                   // Everything from the previous match goes, shop cards included; the comp is not
                   // lost, as it is kept in `ActiveComp`.
                   s = GameSnapshot{};
                   s.phase = "pick";
                 },
                 [&](const Anomaly& e) { s.anomaly_dbf = e.dbf_id; },
                 [&](const HeroesOffered&) { s.phase = "pick"; },
                 [&](const HeroPicked& e) {
                   s.hero = e.card_id;
                   s.phase = "lobby";
                 },
                 [&](const ShopChanged& e) {
                   // `shop_seen` gathers each card once in order of first sight, while `shop` is
                   // replaced: after A, B and then B, C the first holds A, B, C and the second B,
                   // C.
                   for (const auto& id : e.card_ids) {
                     if (std::find(s.shop_seen.begin(), s.shop_seen.end(), id) == s.shop_seen.end())
                       s.shop_seen.push_back(id);
                   }
                   s.shop = e.card_ids;
                 },
                 [&](const GameOver&) { s.phase = "end"; },
                 [&](const auto&) {},
             },
             event);
}

void on_game_event(kvn_shell::App& app, const kvn_parser::Event& event) {
  if (auto state = app.try_state<GameState>()) {
    std::lock_guard lock(state->mutex);
    update_snapshot(state->snapshot, event);
  }
  // The running game's events, from its start, are kept for a document that
  // reloads mid-game, so that it shows the same match again.
  const bool starts_game = std::holds_alternative<kvn_parser::GameStart>(event);
  (void)app.emit_kept("kvn://event", kvn_shell::Json::parse(kvn_parser::to_json(event)), starts_game);
  if (starts_game) close_comp_guide(app);
}

kvn_shell::Status set_active_comp(kvn_shell::App& app, std::optional<std::string> slug) {
  auto comp = require_state<ActiveComp>(app, "ActiveComp");
  // Built before `slug` is moved from below.
  kvn_shell::Json payload = slug ? kvn_shell::Json(*slug) : kvn_shell::Json(nullptr);
  {
    std::lock_guard lock(comp->mutex);
    comp->slug = std::move(slug);
  }
  // Only the latest announcement is kept for a reloaded document.
  return app.emit_kept("kvn://active-comp", payload, true);
}

GameSnapshot get_game_snapshot(kvn_shell::App& app) {
  auto state = require_state<GameState>(app, "GameState");
  auto comp = require_state<ActiveComp>(app, "ActiveComp");
  // The locks are taken one after the other and never together, so no lock order has to be kept.
  GameSnapshot copy;
  {
    std::lock_guard lock(state->mutex);
    copy = state->snapshot;
  }
  {
    std::lock_guard lock(comp->mutex);
    copy.active_comp = comp->slug;
  }
  return copy;
}

}  // namespace kvn
