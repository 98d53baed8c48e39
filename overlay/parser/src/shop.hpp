// The tavern's offer, read from an options block: the cards that the
// drag-to-buy option can target. Published when a block closes with an
// offer other than the last one (order aside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser {

class Shop {
 public:
  bool in_options_block() const { return in_options_block_; }
  bool collecting_targets() const { return collecting_targets_; }

  // An options block begins (the caller closes an open one first).
  void open_options_block();
  // An option's main entity: the targets that follow are the offer when it is drag-to-buy.
  void option(std::string_view card_id);
  // A target of the drag-to-buy option.
  void target(std::uint32_t id, std::string_view card_id);
  // Closes an open block: the new offer when it differs from the last one.
  std::optional<std::vector<std::string>> close_options_block();

  // Whether `id` is one of the last offer's cards (still the tavern's, not the player's).
  bool offers(std::uint32_t id) const;
  void clear();

 private:
  std::vector<std::string> cards_;
  std::vector<std::uint32_t> entity_ids_;
  std::vector<std::string> last_cards_;
  std::vector<std::uint32_t> last_entity_ids_;
  bool in_options_block_ = false;
  bool collecting_targets_ = false;
  bool drag_buy_seen_ = false;
};

}  // namespace kvn_parser
