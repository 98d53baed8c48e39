// The tavern cards the local player holds in hand and on the board, as one
// sorted list of card ids without repeats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser {

class OwnedCards {
 public:
  // One entity seen in `zone` under `controller`; `in_shop` when it is still
  // one of the tavern's offer. The new list when it changed.
  std::optional<std::vector<std::string>> observe(std::uint32_t id, std::string_view zone,
                                                  std::string_view card_id, std::uint32_t controller,
                                                  std::uint32_t local_player, bool in_shop);
  void clear();

 private:
  std::map<std::uint32_t, std::string> by_entity_;
  std::vector<std::string> last_published_;
};

}  // namespace kvn_parser
