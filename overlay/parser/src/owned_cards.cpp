/*
 * Keeps a map from entity id to card id for what the local player holds, and turns an observation
 * into a new list only when the content differs from the last list returned.
 */
#include "owned_cards.hpp"

#include <algorithm>

#include "text_search.hpp"

namespace kvn_parser {

std::optional<std::vector<std::string>> OwnedCards::observe(std::uint32_t id, std::string_view zone,
                                                            std::string_view card_id, std::uint32_t controller,
                                                            std::uint32_t local_player, bool in_shop) {
  const bool owned_now = (zone == "PLAY" || zone == "HAND") && controller == local_player &&
                         card_id.starts_with("BG") && !text::contains(card_id, "HERO") && !in_shop;
  if (owned_now) {
    auto [it, inserted] = by_entity_.try_emplace(id, card_id);
    if (!inserted) {
      if (it->second == card_id) return std::nullopt;
      it->second = card_id;
    }
  } else if (by_entity_.erase(id) == 0) {
    // A zero from erase means the entity was not held before, so the list cannot have changed.
    return std::nullopt;
  }
  std::vector<std::string> cards;
  cards.reserve(by_entity_.size());
  for (const auto& [entity, card] : by_entity_) cards.push_back(card);
  std::sort(cards.begin(), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  // Two copies of a card give one entry, so gaining or losing the second copy stops here.
  if (cards == last_published_) return std::nullopt;
  last_published_ = cards;
  return cards;
}

void OwnedCards::clear() {
  by_entity_.clear();
  last_published_.clear();
}

}  // namespace kvn_parser
