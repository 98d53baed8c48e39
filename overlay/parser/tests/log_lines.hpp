// Builders for the log's line shapes, as the game writes them.
#pragma once

#include <string>

namespace kvn_test {

// The clock must start at the third character: the recorder tests overwrite it there, and they
// expect this very fraction in first_timestamp.
inline const std::string ts = "D 21:54:56.7392846 ";

// Like all the builders, returns the line without its newline; the caller adds it.
inline std::string power(const std::string& body) { return ts + "GameState.DebugPrintPower() - " + body; }
inline std::string create_game() { return power("CREATE_GAME"); }
inline std::string header_tag(const std::string& tag, const std::string& value) {
  return power("    tag=" + tag + " value=" + value);
}
// The default name contains a space, so a reader that simply splits at spaces would break the
// reference apart.
inline std::string entity_ref(const std::string& card, int id, const std::string& zone, int player,
                              const std::string& name = "Some Name") {
  return "[entityName=" + name + " id=" + std::to_string(id) + " zone=" + zone +
         " zonePos=1 cardId=" + card + " player=" + std::to_string(player) + "]";
}
// The space after the value is part of the line, so a reader must not take it into the value.
inline std::string tag_change(const std::string& card, int id, const std::string& zone, int player,
                              const std::string& tag, const std::string& value) {
  return power("TAG_CHANGE Entity=" + entity_ref(card, id, zone, player) + " tag=" + tag +
               " value=" + value + " ");
}
// Names the entity by its bare number, with no card, zone or player to read.
inline std::string tag_change_id(int id, const std::string& tag, const std::string& value) {
  return power("TAG_CHANGE Entity=" + std::to_string(id) + " tag=" + tag + " value=" + value + " ");
}
inline std::string game_entity(const std::string& tag, const std::string& value) {
  return power("TAG_CHANGE Entity=GameEntity tag=" + tag + " value=" + value + " ");
}
// The wide id type lets a test write numbers that do not fit an int.
inline std::string full_entity(long long id, const std::string& card) {
  return power("FULL_ENTITY - Creating ID=" + std::to_string(id) + " CardID=" + card);
}
// The card appears twice, inside the reference and after it.
inline std::string full_entity_updating(const std::string& card, int id, const std::string& zone, int player) {
  return power("FULL_ENTITY - Updating " + entity_ref(card, id, zone, player) + " CardID=" + card);
}
// The same text as header_tag: only the lines before it tell whose tag it is, so the order of the
// lines matters.
inline std::string block_tag(const std::string& tag, const std::string& value) {
  return power("    tag=" + tag + " value=" + value);
}
// Only this header carries the choice type, so it has to come before its choice lines.
inline std::string choices_header(const std::string& type) {
  return ts + "GameState.DebugPrintEntityChoices() - id=1 Player=Master#11410 TaskList= ChoiceType=" +
         type + " CountMin=1 CountMax=1";
}
// The index is 0 for each entity, also when several follow one header; only card and id tell them
// apart.
inline std::string choice(const std::string& card, int id = 75) {
  return ts + "GameState.DebugPrintEntityChoices() -   Entities[0]=" + entity_ref(card, id, "HAND", 1);
}
inline std::string send_choices(const std::string& type) {
  return ts + "GameState.SendChoices() - id=1 ChoiceType=" + type;
}
// Needs a send_choices line before it, which holds the type of the choice.
inline std::string chosen(const std::string& card, int id = 75) {
  return ts + "GameState.SendChoices() -   m_chosenEntities[0]=" + entity_ref(card, id, "HAND", 1);
}
inline std::string options_header(int id = 1) {
  return ts + "GameState.DebugPrintOptions() - id=" + std::to_string(id);
}
inline std::string option(const std::string& card) {
  return ts + "GameState.DebugPrintOptions() -   option 1 type=POWER mainEntity=" +
         entity_ref(card, 367, "SETASIDE", 1) + " error=NONE errorParam=";
}
// The target belongs to player 9, while the option's main entity belongs to player 1.
inline std::string target(const std::string& card, int id) {
  return ts + "GameState.DebugPrintOptions() -     target 0 entity=" + entity_ref(card, id, "PLAY", 9) +
         " error=NONE errorParam=";
}
inline std::string game_type(const std::string& type) {
  return ts + "GameState.DebugPrintGame() - GameType=" + type;
}

}  // namespace kvn_test
