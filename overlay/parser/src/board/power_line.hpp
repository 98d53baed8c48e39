// One PowerTaskList.DebugPrintPower() line taken apart without regular
// expressions: what it says (a new entity, a tag, a block...) and about which
// entity.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn_parser::board {

// How a line names an entity.
struct EntityRef {
  enum class Form : std::uint8_t { none, id, game, name };
  Form form = Form::none;
  std::uint32_t id = 0;         // Form::id, and the id inside "[entityName=... id=N ...]"
  std::string_view name;        // Form::name: a player's name
  // From a bracketed reference: what the line says of the entity.
  std::string_view card_id;
  std::string_view zone;
  std::uint32_t player = 0;
  bool bracketed = false;
};

enum class Statement : std::uint8_t {
  none,           // anything else (META_DATA, Info[...], ...)
  create_game,    // CREATE_GAME
  game_entity,    // GameEntity EntityID=N
  player,         // Player EntityID=N PlayerID=P GameAccountId=[hi=H lo=L]
  full_entity,    // FULL_ENTITY - Creating ID=N CardID=C | FULL_ENTITY - Updating REF CardID=C
  show_entity,    // SHOW_ENTITY - Updating Entity=REF CardID=C
  change_entity,  // CHANGE_ENTITY - Updating Entity=REF CardID=C
  hide_entity,    // HIDE_ENTITY - Entity=REF tag=T value=V
  tag_change,     // TAG_CHANGE Entity=REF tag=T value=V
  tag,            // tag=T value=V (of the entity described above)
  block_start,    // BLOCK_START BlockType=T Entity=REF ...
  block_end,      // BLOCK_END
};

struct PowerLine {
  Statement what = Statement::none;
  EntityRef entity;
  std::string_view card_id;     // CardID= of the entity lines
  std::string_view tag;         // tag name or number
  std::string_view value;       // tag value; block type of BLOCK_START
  std::uint32_t player_id = 0;  // Player lines
  bool ai_player = false;       // Player line with GameAccountId=[hi=0 lo=0]
};

// A bracketed reference "[entityName=NAME id=N zone=Z zonePos=P cardId=C
// player=Q]" at the start of `s`, as `read_power_line` reads it; `name` is the
// entity's name as written (it may hold blanks and brackets). False when `s`
// does not start with one.
bool read_bracketed_ref(std::string_view s, EntityRef& ref, std::string_view& name);

// `text` is what follows "PowerTaskList.DebugPrintPower() -" (indentation,
// statement, trailing blanks and terminator included).
PowerLine read_power_line(std::string_view text);

// The text after the PowerTaskList power prefix, or an empty view when the
// line is not a PowerTaskList power line.
std::string_view power_task_text(std::string_view line);

}  // namespace kvn_parser::board
