/*
 * Gathers the cards of one listed offer between open and close, and yields an event only when they
 * differ from the last offer of that kind. A sent choice then closes an open trinket offer, or
 * publishes the collected hero options when the mulligan listed no heroes.
 */
#include "choices.hpp"

#include <algorithm>

#include "text_search.hpp"

namespace kvn_parser {

void Choices::open(std::string_view choice_type) {
  if (choice_type == "GENERAL" || choice_type == "MULLIGAN") {
    pending_ = Pending{std::string(choice_type), {}};
  } else {
    pending_.reset();
  }
}

void Choices::add(std::string_view card_id) {
  if (pending_) pending_->card_ids.emplace_back(card_id);
}

std::optional<Event> Choices::close(GameSummary* game) {
  if (!pending_) return std::nullopt;
  // The offer is taken out before the checks, so one dropped for having no cards or no game does
  // not stay open and collect later cards.
  Pending choice = std::move(*pending_);
  pending_.reset();
  if (choice.card_ids.empty() || !game) return std::nullopt;
  if (choice.choice_type == "GENERAL") {
    // The list cannot be empty here, where all_of would answer true; a single card without the
    // marker rules the offer out.
    const bool trinkets = std::all_of(choice.card_ids.begin(), choice.card_ids.end(),
                                      [](const std::string& id) { return text::contains(id, "_MagicItem_"); });
    if (trinkets && choice.card_ids != last_trinket_offer_) {
      last_trinket_offer_ = choice.card_ids;
      trinket_offer_open_ = true;
      return ChoicesOffered{"trinket", std::move(choice.card_ids)};
    }
  } else if (choice.choice_type == "MULLIGAN") {
    if (choice.card_ids != game->heroes_offered) {
      game->heroes_offered = choice.card_ids;
      return HeroesOffered{std::move(choice.card_ids)};
    }
  }
  return std::nullopt;
}

std::optional<Event> Choices::sent(std::string_view choice_type, GameSummary& game) {
  if (choice_type == "GENERAL") {
    if (trinket_offer_open_) {
      trinket_offer_open_ = false;
      return ChoicesClosed{"trinket"};
    }
  } else if (choice_type == "MULLIGAN") {
    awaiting_hero_pick_ = true;
    std::vector<std::string> collected;
    for (const auto& [id, card] : hero_options_) collected.push_back(card);
    // Fallback for when close recorded no heroes; the options come in ascending entity id, the
    // map's order.
    if (game.heroes_offered.empty() && !collected.empty()) {
      game.heroes_offered = collected;
      return HeroesOffered{std::move(collected)};
    }
  }
  return std::nullopt;
}

void Choices::card_changed(std::uint32_t id, std::string_view new_card) {
  if (auto it = hero_options_.find(id); it != hero_options_.end()) it->second = new_card;
}

void Choices::clear() {
  pending_.reset();
  hero_options_.clear();
  last_trinket_offer_.clear();
  awaiting_hero_pick_ = trinket_offer_open_ = false;
}

}  // namespace kvn_parser
