/*
 * Collects the cards that the drag-to-buy option can target while an options block is open, and
 * returns them at the close when they differ from the last offer. Opening a block resets only the
 * collection. The last offer stays, both for that comparison and for offers().
 */
#include "shop.hpp"

#include <algorithm>

#include "text_search.hpp"

namespace kvn_parser {

void Shop::open_options_block() {
  in_options_block_ = true;
  collecting_targets_ = false;
  drag_buy_seen_ = false;
  cards_.clear();
  entity_ids_.clear();
}

void Shop::option(std::string_view card_id) {
  collecting_targets_ = card_id == "TB_BaconShop_DragBuy";
  if (collecting_targets_) drag_buy_seen_ = true;
}

void Shop::target(std::uint32_t id, std::string_view card_id) {
  // The local hero is a target of the drag-to-buy option too; it is no tavern card.
  if (card_id.starts_with("BG") && !text::contains(card_id, "HERO") &&
      std::find(cards_.begin(), cards_.end(), card_id) == cards_.end()) {
    cards_.emplace_back(card_id);
    entity_ids_.push_back(id);
  }
}

std::optional<std::vector<std::string>> Shop::close_options_block() {
  if (!in_options_block_) return std::nullopt;
  in_options_block_ = false;
  if (!drag_buy_seen_ || cards_.empty()) return std::nullopt;
  // Sorted copies make the comparison ignore order, while cards_ keeps the order of the log for
  // the caller: B, A after A, B publishes nothing.
  if (cards_.size() == last_cards_.size()) {
    auto a = cards_, b = last_cards_;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return std::nullopt;
  }
  last_cards_ = cards_;
  last_entity_ids_ = entity_ids_;
  return cards_;
}

bool Shop::offers(std::uint32_t id) const {
  return std::find(last_entity_ids_.begin(), last_entity_ids_.end(), id) != last_entity_ids_.end();
}

void Shop::clear() {
  in_options_block_ = collecting_targets_ = drag_buy_seen_ = false;
  cards_.clear();
  last_cards_.clear();
  entity_ids_.clear();
  last_entity_ids_.clear();
}

}  // namespace kvn_parser
