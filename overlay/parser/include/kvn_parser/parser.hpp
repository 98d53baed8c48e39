// The Power.log parser: routes each line to the game tracker and collects events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_parser/event.hpp"

namespace kvn_parser {

// One game of the log, as far as the tracker followed it.
struct GameSummary {
  std::optional<std::uint64_t> seed;
  std::vector<std::string> heroes_offered;
  std::optional<std::string> hero;
  std::optional<std::uint32_t> anomaly;
  std::uint32_t turns = 0;
  std::optional<std::uint8_t> place;
  std::uint8_t tech_level = 0;

  bool operator==(const GameSummary&) const = default;
};

// One parser per opened log. `Parser()` compiles the recognisers; not
// thread-safe, movable.
class Parser {
 public:
  Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser();

  // One line as read from the log, terminator included. Bytes that are not
  // valid UTF-8 are read as U+FFFD. Never fails.
  void feed_line(std::string_view line);
  // The end of the text available for now: the lobby is published if it
  // changed during the batch (at most one lobby event per batch).
  void end_batch();

  // Every event produced so far, in order; only grows (but see
  // take_settled_events). A game's start (with its seed and header events)
  // appears once the game's type shows it is Battlegrounds, or with the game's
  // next event in a log that never prints the type; other games publish
  // nothing. A seed the header prints after the start was published still
  // completes it.
  const std::vector<Event>& events() const;
  // Hands over, and drops from events(), those no later line can change: all
  // before the last event that is not the board's (which a seed may still
  // complete). For a reader that passes events on as it goes, so they do not
  // gather for a whole log.
  std::vector<Event> take_settled_events();
  // The finished games of this log, in order.
  const std::vector<GameSummary>& games() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Base card id of a hero: cut at "_SKIN", then drop trailing a-z.
std::string_view base_hero(std::string_view card_id);

}  // namespace kvn_parser
