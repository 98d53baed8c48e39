// The choices the game puts to the local player: the heroes at the start of
// a game (the mulligan) and the trinkets later on. An offer is listed by the
// entity-choices lines and closed by the player's SendChoices.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_parser/event.hpp"
#include "kvn_parser/parser.hpp"

namespace kvn_parser {

class Choices {
 public:
  // An entity-choices header: its cards follow when the choice is one we follow.
  void open(std::string_view choice_type);
  bool is_open() const { return pending_.has_value(); }
  void add(std::string_view card_id);
  // The offer listed since `open`, once its lines are over: its event when
  // it is new. `game` is null outside a game.
  std::optional<Event> close(GameSummary* game);

  // The player sent a choice of `choice_type`.
  std::optional<Event> sent(std::string_view choice_type, GameSummary& game);
  bool awaiting_hero_pick() const { return awaiting_hero_pick_; }
  void hero_picked() { awaiting_hero_pick_ = false; }

  // A hero in hand that can be drafted, for logs whose mulligan lists no cards.
  void hero_option(std::uint32_t id, std::string card_id) { hero_options_.insert_or_assign(id, std::move(card_id)); }
  // An entity changed its card (a hero option rerolled).
  void card_changed(std::uint32_t id, std::string_view new_card);
  void clear();

 private:
  struct Pending {
    std::string choice_type;
    std::vector<std::string> card_ids;
  };
  std::optional<Pending> pending_;
  std::map<std::uint32_t, std::string> hero_options_;
  std::vector<std::string> last_trinket_offer_;
  bool awaiting_hero_pick_ = false;
  bool trinket_offer_open_ = false;
};

}  // namespace kvn_parser
