// Card names in the player's own language, learnt from the player's own log
// as the watcher reads it. They are kept in "card_names.json" in the data
// folder (one object, card id to name) and handed to the documents, which
// prefer them to the overlay's built-in catalogue and to the service's names.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kvn_parser/card_names.hpp>
#include <kvn_shell/app.hpp>

namespace kvn::card_names {

inline constexpr const char* kFileName = "card_names.json";

struct Learnt {
  std::mutex mutex;
  bool loaded = false;  // the file was read (or there was none)
  std::map<std::string, std::string> names;
};

// Every name known, as {"<card id>": "<name>", ...}; {} when Learnt is not managed.
kvn_shell::Json all(kvn_shell::App& app);

// Takes the names a log taught. The ones new or changed (a client switched to
// another language names its cards anew) are saved and sent to the documents
// as "kvn://card-names" with {"<card id>": "<name>", ...}. Nothing is written
// when nothing changed.
void learn(kvn_shell::App& app, const std::vector<kvn_parser::CardName>& names);

}  // namespace kvn::card_names
