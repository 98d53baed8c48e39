// Checks of the two write bodies. Each answers the parsed body, or a short
// reason for a 400 answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage.hpp"

namespace kvn_service {

constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr std::size_t kMaxCards = 512;

struct LobbyStateBody {
  std::vector<std::string> cards;
  std::string hero_card;
  std::optional<std::uint32_t> anomaly_dbf;
};

struct BadRequest {
  std::string reason;
};

std::variant<LobbyStateBody, BadRequest> parse_lobby_state(const std::string& body);
std::variant<MatchRecord, BadRequest> parse_match(const std::string& body);

// "A,B,C" of a statistics request: at most `max` card ids of the right shape.
std::variant<std::vector<std::string>, BadRequest> parse_card_list(const std::string& text, std::size_t max = 64);

}  // namespace kvn_service
