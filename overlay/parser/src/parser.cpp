/*
 * Turns log lines, fed one at a time, into a list of events and a summary of each game, stored
 * when the next one starts. A PowerTaskList line goes to the board tracker; for other lines the
 * marker scan picks the route that tries the patterns. An entity's tags come on the lines after
 * its opening line, so they gather in one open block until a later line flushes it. Events outside
 * the header go through push, which publishes the held start of the game first. Lines must come in
 * log order, because choices, shop offers and blocks are closed by what follows them.
 */
#include "kvn_parser/parser.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "board/power_line.hpp"
#include "choices.hpp"
#include "counters.hpp"
#include "kvn_parser/board.hpp"
#include "log_numbers.hpp"
#include "owned_cards.hpp"
#include "recognisers.hpp"
#include "shop.hpp"
#include "text_search.hpp"
#include "utf8.hpp"

namespace kvn_parser {
namespace {

using std::string_view;

// An id or player number that does not parse becomes 4294967295, so the code after it can go on
// without a separate path for failure.
constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

bool contains(string_view line, string_view what) { return text::contains(line, what); }

// The entity that a FULL_ENTITY or SHOW_ENTITY line opens; its tags follow.
struct EntityBlock {
  // Empty when the tag was not seen or its value is no 64-bit number; flush_block then leaves that
  // counter value alone.
  std::optional<std::int64_t> script_data_1;
  std::optional<std::int64_t> script_data_2;
  std::string card_id;
  std::string zone;
  // Given by the opening line if that names a player, otherwise by the first CONTROLLER tag that
  // parses.
  std::optional<std::uint32_t> player;
  std::uint32_t id = 0;
  bool is_hero = false;
  // Together with is_hero, a card id and the zone HAND, this makes the block a hero option when it
  // is flushed.
  bool hero_pickable = false;
};

}  // namespace

// Cuts the id at "_SKIN" and then drops lowercase letters from its end, so that a hero and its
// skins compare equal: "HERO_01_SKIN_B" and "HERO_01a" both give "HERO_01". The result is a view
// into the argument and must not outlive it.
std::string_view base_hero(std::string_view card_id) {
  const std::size_t skin = card_id.find("_SKIN");
  if (skin != std::string_view::npos) card_id = card_id.substr(0, skin);
  while (!card_id.empty() && card_id.back() >= 'a' && card_id.back() <= 'z') card_id.remove_suffix(1);
  return card_id;
}

// The parser's whole state. finish_game resets what belongs to one game, while events and games
// stay until the caller takes or reads them.
struct Parser::Impl {
  const Patterns& re = Patterns::shared();
  std::optional<EntityBlock> block;
  // feed_line returns before the choice and power routes while this is empty, which is why those
  // routes dereference it without a test.
  std::optional<GameSummary> game;
  std::vector<Event> events;
  std::vector<GameSummary> games;
  // Learned in tag_change from the first change that names the picked hero. Until then no owned
  // cards are recorded and no counters are watched.
  std::optional<std::uint32_t> local_player;
  std::string hero_base;  // base_hero of the game's picked hero, once there is one
  std::uint32_t turn = 0;
  // Set by CREATE_GAME and cleared by the first FULL_ENTITY or tag change; in between, a plain tag
  // line describes the game itself and not an entity.
  bool in_game_header = false;
  // A game that is not Battlegrounds publishes nothing at all.
  bool not_battlegrounds = false;
  // The game's start, and what its header publishes, wait here until the
  // game's type is known (or the game's next event shows there is no type line).
  bool holding = false;
  std::vector<Event> held;

  Choices choices;
  Shop shop;
  OwnedCards owned;
  Counters counters;

  // Every entity of the game, from the PowerTaskList lines: fights and lobby.
  BoardTracker board;

  std::string repaired;  // reused for lines that need U+FFFD repair
  // The groups are views into the current line or into repaired, so whatever must last beyond this
  // line is copied into a string.
  Groups m;

  bool match(const Recogniser& r, string_view line) { return r.match(line, m); }

  // Publishes the held start before the event itself, so GameStart stays ahead of it. A board
  // event passed on by take_board_events releases the start in the same way.
  void push(Event e) {
    if (not_battlegrounds) return;
    release_held();
    events.push_back(std::move(e));
  }
  // An event of the game's header: it waits with a held start.
  void push_header(Event e) {
    if (not_battlegrounds) return;
    if (holding) {
      held.push_back(std::move(e));
    } else {
      events.push_back(std::move(e));
    }
  }
  void release_held() {
    if (!holding) return;
    holding = false;
    for (auto& e : held) events.push_back(std::move(e));
    held.clear();
  }
  void drop_held() {
    holding = false;
    held.clear();
  }
  void game_type(string_view type);
  void player_line(string_view line);
  void take_board_events() {
    if (!board.has_events()) return;
    for (auto& e : board.take_events()) {
      // Without a game the events are still taken out of the tracker and dropped, so they cannot
      // turn up in a later game.
      if (game) push(std::move(e));
    }
  }

  void feed_line(string_view raw);
  void route_options(string_view line);
  void route_entity_choices(string_view line);
  void route_send_choices(string_view line);
  void route_power(string_view line, const Markers& mk);

  void pending_choice_flush();
  void game_start();
  void header_tag(string_view tag, string_view value);
  void card_change(string_view id, string_view old_card, string_view new_card);
  void entity_block(string_view id, string_view card_id, const string_view* zone,
                    const string_view* player);
  void block_tag(string_view tag, string_view value);
  void tag_change(string_view id, string_view zone, string_view card_id, string_view player,
                  string_view tag, string_view value);
  void tag_change_by_id(string_view id, string_view tag, string_view value);
  void flush_block();
  void finish_game();

  void finalize_shop();
  void observe_owned(std::uint32_t id, string_view zone, string_view card_id,
                     std::uint32_t controller);
  void set_counter(std::uint32_t id, CounterKind kind, Which which, std::int64_t value);
};

// A choice list or an options block ends with the first line of another kind, and that line closes
// it before being routed itself. This keeps the events in the order of the log.
void Parser::Impl::feed_line(string_view raw) {
  // A PowerTaskList line is the board's alone: the recognisers' markers all
  // name GameState, so the scan for them is spared (half the lines of a game).
  if (const string_view text = board::power_task_text(raw); text.data() != nullptr) {
    pending_choice_flush();
    if (shop.in_options_block()) finalize_shop();
    board.feed_power(text);
    take_board_events();
    return;
  }
  const Markers mk = find_markers(raw);
  if (!mk.entity) pending_choice_flush();
  if (!mk.options && shop.in_options_block()) finalize_shop();
  // A line with no marker of interest can still end a list or a block, so this exit has to come
  // after the two closings.
  if (!mk.options && !mk.power && !mk.send && !mk.entity && !mk.game) return;

  // Markers are ASCII, so they read the same before and after repair.
  string_view line = raw;
  // Only a line with bytes outside ASCII that are not valid UTF-8 is copied and repaired; the rest
  // are read in place.
  if (!mk.ascii && !utf8::is_valid(raw)) {
    utf8::replace_invalid(raw, repaired);
    line = repaired;
  }

  if (mk.options) {
    route_options(line);
    return;
  }
  if (mk.game && game && match(re.game_type, line)) {
    game_type(m[1]);
  } else if (mk.game && game) {
    player_line(line);
  }
  if (!mk.power && !mk.send && !mk.entity) return;
  // The pattern is plain text, found by the marker scan (a repaired line
  // keeps every ASCII run, so the flag holds for it too).
  if (mk.create_game) {
    game_start();
    return;
  }
  // Stays below the CREATE_GAME branch, which has to work while there is no game yet.
  if (!game) return;
  if (mk.entity) {
    route_entity_choices(line);
  } else if (mk.send) {
    route_send_choices(line);
  } else {
    route_power(line, mk);
  }
}

void Parser::Impl::route_options(string_view line) {
  if (!game) return;
  if (match(re.options_header, line)) {
    // Two headers in a row have no line of another kind between them, so the second one has to
    // close the first block.
    if (shop.in_options_block()) finalize_shop();
    shop.open_options_block();
    return;
  }
  if (!shop.in_options_block()) return;
  if (match(re.option_main_entity, line)) {
    shop.option(m[1]);
    return;
  }
  if (!shop.collecting_targets()) return;
  if (match(re.option_target, line)) {
    shop.target(to_unsigned<std::uint32_t>(m[1]).value_or(kNoId), m[2]);
  }
}

void Parser::Impl::route_entity_choices(string_view line) {
  if (match(re.entity_choices_header, line)) {
    choices.open(m[1]);
    return;
  }
  if (!choices.is_open()) return;
  // The pattern allows an empty cardId; such an entry is left out of the list.
  if (match(re.entity_choice, line) && !m[1].empty()) {
    choices.add(m[1]);
  }
}

void Parser::Impl::route_send_choices(string_view line) {
  if (match(re.send_choices, line)) {
    if (auto e = choices.sent(m[1], *game)) push(std::move(*e));
    return;
  }
  if (!choices.awaiting_hero_pick()) return;
  if (match(re.chosen_entity, line)) {
    if (const auto id = to_unsigned<std::uint32_t>(m[1])) board.hero_chosen(*id);
    game->hero = std::string(m[2]);
    // Kept beside the hero so that tag_change can compare base ids without working this one out
    // again for each line.
    hero_base = base_hero(*game->hero);
    push(HeroPicked{*game->hero});
    choices.hero_picked();
  }
}

void Parser::Impl::route_power(string_view line, const Markers& mk) {
  // The marker scan found which families of patterns can match at all (a
  // repaired line keeps every ASCII run, so its findings hold for it too).
  if (in_game_header) {
    // The line that ends the header is itself an entity or a tag change, so it goes on to the
    // patterns below.
    if (mk.tag_change || contains(line, "FULL_ENTITY")) {
      in_game_header = false;
    } else if (match(re.tag_value, line)) {
      header_tag(m[1], m[2]);
      return;
    }
  }
  if (mk.game_entity_tag) {
    // A TURN line sets the number and falls through. The tag patterns further down want a
    // bracketed reference or digits after "Entity=", so "GameEntity" fits neither.
    if (match(re.turn_change, line)) {
      if (const auto t = to_unsigned<std::uint32_t>(m[1])) turn = *t;
    }
    if (match(re.game_step, line)) {
      // The flush comes before GameOver, so that a counter event from the last block is published
      // ahead of it.
      flush_block();
      if (m[1] == "FINAL_GAMEOVER") push(GameOver{game->place});
      return;
    }
  }
  if (mk.entity_statement) {
    if (match(re.change_entity, line)) {
      card_change(m[1], m[2], m[3]);
      return;
    }
    if (match(re.full_entity_created, line)) {
      // This line states neither zone nor player, so both go in as null and block_tag fills them
      // from the tags that follow.
      entity_block(m[1], m[2], nullptr, nullptr);
      return;
    }
    if (match(re.full_entity_updated, line)) {
      const string_view zone = m[2], player = m[4];
      entity_block(m[1], m[3], &zone, &player);
      return;
    }
    // Both shapes put the id in group 1 and the card in group 2, so one call serves them.
    if (match(re.show_entity_by_id, line) || match(re.show_entity_by_ref, line)) {
      entity_block(m[1], m[2], nullptr, nullptr);
      return;
    }
  }
  if (!mk.tag_change) {
    // Without an open block a block tag changes nothing, and without
    // "TAG_CHANGE" the patterns after it cannot match.
    if (block && match(re.tag_value, line)) block_tag(m[1], m[2]);
    return;
  }
  // Without an open block, a known hero, a local player or counters, a tag
  // change can only end the game.
  const bool quiet = !block && !game->hero && !local_player && counters.empty();
  if (quiet && !contains(line, "tag=STEP value=FINAL_GAMEOVER")) return;
  if (match(re.tag_change_by_ref, line)) {
    tag_change(m[1], m[2], m[3], m[4], m[5], m[6]);
    return;
  }
  // What is left for a change by plain id is to flush an open block or update a watched counter;
  // with neither there, the match is spared.
  if (!block && counters.empty()) return;
  if (match(re.tag_change_by_id, line)) {
    tag_change_by_id(m[1], m[2], m[3]);
  }
}

// Runs for each line without the entity marker, so the test for an open list comes first.
void Parser::Impl::pending_choice_flush() {
  if (!choices.is_open()) return;
  if (auto e = choices.close(game ? &*game : nullptr)) push(std::move(*e));
}

// "GameState.DebugPrintGame() - PlayerID=2, PlayerName=NAME": the names that
// the PowerTaskList lines use for the players.
void Parser::Impl::player_line(string_view line) {
  static constexpr string_view stem = "GameState.DebugPrintGame() - PlayerID=";
  const std::size_t at = text::find(line, stem);
  if (at == string_view::npos) return;
  string_view rest = line.substr(at + stem.size());
  const std::size_t comma = rest.find(", PlayerName=");
  if (comma == string_view::npos) return;
  const auto pid = to_unsigned<std::uint32_t>(rest.substr(0, comma));
  if (!pid) return;
  // 13 is the length of ", PlayerName=". The name is all the rest of the line, so it may hold
  // blanks and commas of its own.
  string_view name = rest.substr(comma + 13);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.remove_suffix(1);
  board.player_name(*pid, name);
}

void Parser::Impl::game_start() {
  board.new_game();
  // Has to run before the new summary is set: it stores the old game and clears the flags and held
  // events that the lines below set anew.
  finish_game();
  game = GameSummary{};
  in_game_header = true;
  holding = true;
  // The seed is still unknown here; header_tag writes it into this event when the GAME_SEED line
  // comes.
  held.emplace_back(GameStart{std::nullopt});
}

void Parser::Impl::game_type(string_view type) {
  // Duos ("GT_BATTLEGROUNDS_DUO") and every other Battlegrounds variant share the stem.
  board.game_type(type);
  if (type.starts_with("GT_BATTLEGROUNDS")) {
    release_held();
  } else {
    // The waiting start is dropped, and from here on push and push_header ignore the game until
    // finish_game clears the flag.
    drop_held();
    not_battlegrounds = true;
  }
}

void Parser::Impl::header_tag(string_view tag, string_view value) {
  if (tag == "BACON_GLOBAL_ANOMALY_DBID") {
    // A value that does not parse is stored and published as 0.
    const std::uint32_t id = to_unsigned<std::uint32_t>(value).value_or(0);
    game->anomaly = id;
    push_header(Anomaly{id});
  } else if (tag == "GAME_SEED") {
    game->seed = to_unsigned<std::uint64_t>(value);
    if (holding) {
      // game_start puts the GameStart in first, so the front has that type; std::get would throw
      // on another.
      std::get<GameStart>(held.front()).seed = game->seed;
    } else {
      // The board's events do not count as later events.
      auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& e) { return !is_board_event(e); });
      if (last != events.rend()) {
        // The start may already be in the public list. take_settled_events holds back the last
        // event that is not the board's so that the seed can still reach it here.
        if (auto* start = std::get_if<GameStart>(&*last)) start->seed = game->seed;
      }
    }
  }
}

void Parser::Impl::card_change(string_view id_text, string_view old_card, string_view new_card) {
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  choices.card_changed(id, new_card);
  auto& offered = game->heroes_offered;
  // The offer holds card ids and no entity ids, so the old card is what finds the entry. The whole
  // offer is then published again with the new card in the same place.
  if (auto it = std::find(offered.begin(), offered.end(), old_card); it != offered.end()) {
    *it = new_card;
    push(HeroesOffered{offered});
  }
}

void Parser::Impl::entity_block(string_view id_text, string_view card_id, const string_view* zone,
                                const string_view* player_text) {
  // The previous block has to be settled before it is replaced, or its counter values or hero
  // option would be lost.
  flush_block();
  const auto id = to_unsigned<std::uint32_t>(id_text);
  if (!id) return;  // a digit outside ASCII or beyond 32 bits: not a real entity
  EntityBlock b;
  b.id = *id;
  b.card_id = card_id;
  if (zone) {
    const std::uint32_t player = to_unsigned<std::uint32_t>(*player_text).value_or(kNoId);
    // Needs both zone and controller, so it is called only for an opening line that states them.
    // Other entities are observed once a tag change names them by reference.
    observe_owned(*id, *zone, card_id, player);
    b.zone = *zone;
    b.player = player;
  }
  block = std::move(b);
}

// For zone and player the first value wins, so what the opening line said is kept. For the script
// data the last one wins, and a value that does not parse clears the earlier one.
void Parser::Impl::block_tag(string_view tag, string_view value) {
  if (!block) return;
  if (tag == "ZONE") {
    if (block->zone.empty()) block->zone = value;
  } else if (tag == "CARDTYPE") {
    if (value == "HERO") block->is_hero = true;
  } else if (tag == "CONTROLLER") {
    if (!block->player) block->player = to_unsigned<std::uint32_t>(value);
  } else if (tag == "TAG_SCRIPT_DATA_NUM_1") {
    block->script_data_1 = to_i64(value);
  } else if (tag == "TAG_SCRIPT_DATA_NUM_2") {
    block->script_data_2 = to_i64(value);
  } else if (tag == "BACON_HERO_CAN_BE_DRAFTED") {
    if (value == "1") block->hero_pickable = true;
  }
}

// Acts on a block once all its tags are in: it starts and fills a counter of the local player, or
// offers a hero. The block is moved out and reset first, so the member is already empty when
// events are pushed.
void Parser::Impl::flush_block() {
  if (!block) return;
  EntityBlock b = std::move(*block);
  block.reset();
  if (const auto kind = counter_kind(b.card_id);
      kind && b.player && local_player && *local_player == *b.player) {
    counters.watch(b.id, *kind);
    if (b.script_data_1) set_counter(b.id, *kind, Which::first, *b.script_data_1);
    if (b.script_data_2) set_counter(b.id, *kind, Which::second, *b.script_data_2);
  }
  if (b.is_hero && b.hero_pickable && b.zone == "HAND" && !b.card_id.empty()) {
    choices.hero_option(b.id, std::move(b.card_id));
  }
}

// Handles a change that names the entity in full. local_player has to be settled before the owned
// cards and counters are looked at, so that the very line that reveals the player already counts
// for both.
void Parser::Impl::tag_change(string_view id_text, string_view zone, string_view card_id,
                              string_view player_text, string_view tag, string_view value) {
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  const std::uint32_t player = to_unsigned<std::uint32_t>(player_text).value_or(kNoId);
  // The bracketed reference is taken as the state before the change, so a ZONE tag overrides it:
  // zone=HAND with tag=ZONE value=PLAY is observed as PLAY. CONTROLLER is treated likewise below,
  // unless its value does not parse.
  const string_view eff_zone = tag == "ZONE" ? value : zone;
  std::uint32_t eff_controller = player;
  if (tag == "CONTROLLER") {
    if (const auto c = to_unsigned<std::uint32_t>(value)) eff_controller = *c;
  }
  // Comparing base ids lets a skin of the picked hero count as that hero. An empty card id is
  // ruled out first, since the picked hero's id can be empty too and the two would then be equal.
  const bool is_local_hero =
      game->hero && !card_id.empty() && base_hero(card_id) == hero_base;
  if (is_local_hero && !local_player) local_player = player;
  observe_owned(id, eff_zone, card_id, eff_controller);

  const bool data_1 = tag == "TAG_SCRIPT_DATA_NUM_1", data_2 = tag == "TAG_SCRIPT_DATA_NUM_2";
  if ((data_1 || data_2) && local_player && *local_player == player) {
    if (const auto kind = counter_kind(card_id)) {
      // Remembers the kind under this id, because tag_change_by_id sees no card id to work it out
      // from.
      counters.watch(id, *kind);
      if (const auto v = to_i64(value)) set_counter(id, *kind, data_1 ? Which::first : Which::second, *v);
    }
  }

  if (tag == "STEP") {
    if (value == "FINAL_GAMEOVER") push(GameOver{game->place});
  } else if (tag == "PLAYER_TECH_LEVEL") {
    if (!is_local_hero) return;
    // A value that does not fit 8 bits becomes 0, which is never above the stored level. Only a
    // rise is published, so repeats and drops pass in silence.
    const std::uint8_t level = to_unsigned<std::uint8_t>(value).value_or(0);
    if (level > game->tech_level) {
      game->tech_level = level;
      push(TechLevel{level});
    }
  } else if (tag == "PLAYER_LEADERBOARD_PLACE") {
    // The place makes no event of its own: the last one read goes into GameOver and the summary. A
    // 0 does not overwrite it.
    if (is_local_hero && value != "0") game->place = to_unsigned<std::uint8_t>(value);
  }
}

void Parser::Impl::tag_change_by_id(string_view id_text, string_view tag, string_view value) {
  // The flush may start the watch that the lookup below depends on, so it comes first.
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  const bool data_1 = tag == "TAG_SCRIPT_DATA_NUM_1", data_2 = tag == "TAG_SCRIPT_DATA_NUM_2";
  if (!data_1 && !data_2) return;
  const CounterKind* kind = counters.watched(id);
  if (!kind) return;
  if (const auto v = to_i64(value)) set_counter(id, *kind, data_1 ? Which::first : Which::second, *v);
}

// The flush comes first because the last block may still publish a counter event, which needs the
// local player and the counters. The turn is stored before it goes back to 0.
void Parser::Impl::finish_game() {
  flush_block();
  if (game) {
    game->turns = turn;
    games.push_back(std::move(*game));
    game.reset();
  }
  choices.clear();
  shop.clear();
  owned.clear();
  counters.clear();
  local_player.reset();
  turn = 0;
  in_game_header = false;
  not_battlegrounds = false;
  drop_held();
}

void Parser::Impl::finalize_shop() {
  // The block is closed with or without a game, so it cannot stay open; only the event depends on
  // one.
  if (auto offer = shop.close_options_block(); offer && game) push(ShopChanged{std::move(*offer)});
}

void Parser::Impl::observe_owned(std::uint32_t id, string_view zone, string_view card_id,
                                 std::uint32_t controller) {
  // Zones are not recorded before the local player is known, since ownership cannot be told
  // without it.
  if (!local_player) return;
  if (auto cards = owned.observe(id, zone, card_id, controller, *local_player, shop.offers(id)); cards && game) {
    push(OwnedChanged{std::move(*cards)});
  }
}

void Parser::Impl::set_counter(std::uint32_t id, CounterKind kind, Which which, std::int64_t value) {
  if (auto e = counters.set(id, kind, which, value, game.has_value())) push(std::move(*e));
}

Parser::Parser() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as its owning pointer needs that to destroy it. A
// moved-from parser has no Impl left and must be assigned to before it is used again.
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

void Parser::feed_line(std::string_view line) { impl_->feed_line(line); }
// Takes what the board gives up at the end of a batch at once, instead of leaving it for the next
// PowerTaskList line.
void Parser::end_batch() {
  impl_->board.end_batch();
  impl_->take_board_events();
}
const std::vector<Event>& Parser::events() const { return impl_->events; }

// The events returned leave the list, so references and iterators taken from events() before this
// call no longer hold.
std::vector<Event> Parser::take_settled_events() {
  auto& events = impl_->events;
  // The seed of a game's header goes into the last event that is not the
  // board's, if it is the game's start: that one stays, with what follows it.
  const auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& e) { return !is_board_event(e); });
  // base() lies one past the element that a reverse iterator names, so prev gives the element
  // itself. With GameStart, Anomaly and two board events, keep is at Anomaly: GameStart is handed
  // out and three events stay. With board events alone, all are handed out.
  const auto keep = last == events.rend() ? events.end() : std::prev(last.base());
  std::vector<Event> settled(std::make_move_iterator(events.begin()), std::make_move_iterator(keep));
  events.erase(events.begin(), keep);
  return settled;
}
const std::vector<GameSummary>& Parser::games() const { return impl_->games; }

}  // namespace kvn_parser
