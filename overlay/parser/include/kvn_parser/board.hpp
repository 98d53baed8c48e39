// The board tracker: every entity of the game with its tags, as the
// PowerTaskList lines show them (what the client displayed), and what it makes
// of them: each fight's boards and result, and the lobby's players.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_parser/event.hpp"

namespace kvn_parser {

class BoardTracker {
 public:
  BoardTracker();
  BoardTracker(BoardTracker&&) noexcept;
  BoardTracker& operator=(BoardTracker&&) noexcept;
  BoardTracker(const BoardTracker&) = delete;
  BoardTracker& operator=(const BoardTracker&) = delete;
  ~BoardTracker();

  // A new game begins (the GameState CREATE_GAME line): forgets everything.
  void new_game();
  // The game's type ("GT_BATTLEGROUNDS_DUO" makes a Duos game).
  void game_type(std::string_view type);
  // "PlayerID=P, PlayerName=NAME" of the game's header.
  void player_name(std::uint32_t player_id, std::string_view name);
  // The local player picked the hero entity `entity_id`.
  void hero_chosen(std::uint32_t entity_id);

  // One log line; only PowerTaskList.DebugPrintPower() lines change anything.
  // Returns false for any other line.
  bool feed_line(std::string_view line);
  // The text after "PowerTaskList.DebugPrintPower() -".
  void feed_power(std::string_view text);

  // The end of a batch of lines: the lobby is published if it changed.
  void end_batch();
  // Events produced since the last call, in order.
  std::vector<Event> take_events();
  bool has_events() const;

  // Read access for tests and tools.
  bool has_entity(std::uint32_t id) const;
  std::string_view card_id(std::uint32_t id) const;
  // A tag by its name as the log writes it ("ATK", "1068"); word values as
  // their text ("PLAY").
  std::optional<std::string> tag(std::uint32_t id, std::string_view name) const;
  std::optional<std::uint32_t> game_entity() const;
  std::optional<std::uint32_t> local_player() const;
  // The player entity the log names `name` (a player's name in TAG_CHANGE).
  std::optional<std::uint32_t> player_entity_named(std::string_view name) const;
  std::size_t open_blocks() const;
  Lobby lobby() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvn_parser
