// Card names in the language of the player's own game client, learnt from the
// log: every entity reference names its card,
// "[entityName=NAME id=N zone=Z zonePos=P cardId=C player=Q]".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_parser {

struct CardName {
  std::string card_id;
  std::string name;

  bool operator==(const CardName&) const = default;
};

// Learns each card's name once: the first reference that gives the card a name
// (hidden entities, "UNKNOWN ENTITY ...", and names that are not valid UTF-8
// teach nothing). Only the PowerTaskList stream is read: the GameState stream
// names the same entities. Not thread-safe, movable.
class CardNameLearner {
 public:
  CardNameLearner();
  CardNameLearner(CardNameLearner&&) noexcept;
  CardNameLearner& operator=(CardNameLearner&&) noexcept;
  ~CardNameLearner();

  // One line of the log, terminator optional. Never fails.
  void feed_line(std::string_view line);
  // The names learnt since the last call, in the order they were first seen.
  std::vector<CardName> take_learnt();
  // How many cards have a name so far.
  std::size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvn_parser
