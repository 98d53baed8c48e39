// The fights of a log with their results, as the "combat" and "combat_result" events give them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvn_sim_check {

struct RealFight {
  std::string file;  // the log's file name
  std::string year;  // of the log, from its name ("bg-2023-...") or "unknown"
  int game = 0;      // the file's games from 0
  int round = 0;
  nlohmann::json combat;  // the "combat" event
  std::string outcome;    // "win", "tie" or "loss", the player's side
  int damage = 0;         // what the loser's hero lost
};

// Reads a Power.log through the parser's events. A log whose events hold no fight falls
// back on NAME.combats.jsonl beside it; a .combats.jsonl file is read as it is.
// Throws std::runtime_error when the file cannot be read.
std::vector<RealFight> read_fights(const std::string& path);

}  // namespace kvn_sim_check
