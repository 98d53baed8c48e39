// The overlay's idle line: why it has nothing to show, and the window's
// commands "get_log_status" and "enable_logging".
#pragma once

#include <filesystem>
#include <string>

#include <kvn_parser/install.hpp>
#include <kvn_shell/command.hpp>

#include "kvn_overlay/log_setup.hpp"

namespace kvn::log_setup {

// Why the overlay has nothing to show: "not_found" (`looked`: where the game
// was looked for), "logging_off" (`detail`: "log_config" or "size_cap"),
// "waiting" (set up, no Power.log yet) or "following" (`folder`: the newest
// log's folder). A logs folder named by KVN_LOGS_DIR is never "logging_off":
// there is nothing of the game's to set up in a folder we were pointed at.
struct Status {
  std::string state;
  std::string detail;
  std::filesystem::path folder;
  std::string looked;
};
Status status(const Diagnosis& d);

// {"state", "detail", "folder", "looked"} of the installations found from
// `places`: the answer of the command "get_log_status".
kvn_shell::Json status_json(const kvn_parser::SearchPlaces& places);

// The command "enable_logging": runs the fix over this process's
// installations and answers {"changed", "status"}, or rejects with the first
// failure ("cannot fix <path>: read-only") or "game not found".
void enable_logging(const kvn_parser::SearchPlaces& places, kvn_shell::Responder& responder);

}  // namespace kvn::log_setup
