#include "kvn_parser/parser.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <map>
#include <type_traits>

#include "board/power_line.hpp"
#include "fast_match.hpp"
#include "kvn_parser/board.hpp"
#include "patterns.hpp"
#include "text_search.hpp"
#include "utf8.hpp"

namespace kvn_parser {
namespace {

using std::string_view;

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

RE2::Options re_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_longest_match(false);  // leftmost-first, lazy quantifiers honoured
  o.set_max_mem(8 << 20);
  return o;
}

struct Patterns {
  // create_game is plain text: the marker scan finds it (see find_markers).
  Patterns()
      : tag_value(p(pattern::tag_value)),
        full_entity_created(p(pattern::full_entity_created)),
        full_entity_updated(p(pattern::full_entity_updated)),
        show_entity_by_id(p(pattern::show_entity_by_id)),
        show_entity_by_ref(p(pattern::show_entity_by_ref)),
        change_entity(p(pattern::change_entity)),
        tag_change_by_ref(p(pattern::tag_change_by_ref)),
        tag_change_by_id(p(pattern::tag_change_by_id)),
        turn_change(p(pattern::turn_change)),
        send_choices(p(pattern::send_choices)),
        chosen_entity(p(pattern::chosen_entity)),
        entity_choices_header(p(pattern::entity_choices_header)),
        entity_choice(p(pattern::entity_choice)),
        options_header(p(pattern::options_header)),
        option_main_entity(p(pattern::option_main_entity)),
        option_target(p(pattern::option_target)),
        game_step(p(pattern::game_step)),
        game_type(p(pattern::game_type)) {}

  static RE2 p(string_view pattern) { return RE2(pattern::unicode_pattern(pattern), re_options()); }
  // Compiled once for the process: compiling them costs as much as parsing a
  // few megabytes of log, and a parser is made for each file read.
  static const Patterns& shared() {
    static const Patterns patterns;
    return patterns;
  }

  RE2 tag_value, full_entity_created, full_entity_updated, show_entity_by_id,
      show_entity_by_ref, change_entity, tag_change_by_ref, tag_change_by_id, turn_change,
      send_choices, chosen_entity, entity_choices_header, entity_choice, options_header,
      option_main_entity, option_target, game_step, game_type;
};

using Groups = fast::Groups;
using FastMatch = fast::Result (*)(string_view, Groups&);

// Leftmost-first unanchored search. Every pattern starts with a literal, so a
// match can only start where it occurs: the first occurrence at which the
// pattern matches, anchored there, gives the same match (and spares RE2 the
// search for where a match starts). A line with many occurrences gets one
// unanchored search from the next of them, so a line costs linear time.
bool find_re(const RE2& re, string_view line, string_view lead, Groups& m) {
  re2::StringPiece sub[7];
  const int n = re.NumberOfCapturingGroups() + 1;
  const re2::StringPiece whole(line.data(), line.size());
  int anchored_tries = 0;
  for (std::size_t at = text::find(line, lead); at != string_view::npos; at = text::find(line, lead, at + 1)) {
    const auto anchor = ++anchored_tries <= 4 ? RE2::ANCHOR_START : RE2::UNANCHORED;
    if (re.Match(whole, at, line.size(), anchor, sub, n)) {
      for (int i = 0; i < n; ++i) m.g[i] = string_view(sub[i].data(), sub[i].size());
      return true;
    }
    if (anchor == RE2::UNANCHORED) return false;
  }
  return false;
}

bool contains(string_view line, string_view what) { return text::contains(line, what); }

template <class T>
std::optional<T> to_unsigned(string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T d = static_cast<T>(c - '0');
    if (value > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + d);
  }
  return value;
}

std::optional<std::int64_t> to_i64(string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  const auto magnitude = to_unsigned<std::uint64_t>(s);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t max_pos = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (*magnitude > max_pos + 1) return std::nullopt;
    return *magnitude == max_pos + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max_pos) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

struct CounterKind {
  string_view name;
  bool has_health;
};

std::optional<CounterKind> counter_kind(string_view card_id) {
  static constexpr struct {
    string_view card;
    CounterKind kind;
  } table[] = {
      {"BG31_808pe", {"beetles", true}},
      {"BG_ShopBuff_Elemental", {"elemental_shop_buff", true}},
      {"BG_ShopBuff_MultiRace_Ench", {"multi_race_shop_buff", true}},
      {"BG_ShopBuff", {"shop_buff", true}},
      {"BG26_159pe", {"blood_gem", true}},
      {"BG25_011pe", {"undead_attack", false}},
  };
  for (const auto& row : table) {
    if (row.card == card_id) return row.kind;
  }
  return std::nullopt;
}

struct Markers {
  bool power = false, send = false, entity = false, options = false, game = false;
  bool create_game = false;  // "GameState.DebugPrintPower() - CREATE_GAME" occurs
};

// Every marker begins with "GameState.", so one scan finds them all.
Markers find_markers(string_view line) {
  Markers m;
  static constexpr string_view stem = "GameState.";
  std::size_t at = text::find(line, stem);
  while (at != string_view::npos) {
    const string_view rest = line.substr(at + stem.size());
    if (rest.starts_with("DebugPrintPower()")) {
      m.power = true;
      if (rest.substr(17).starts_with(" - CREATE_GAME")) m.create_game = true;
    } else if (rest.starts_with("SendChoices()")) {
      m.send = true;
    } else if (rest.starts_with("DebugPrintEntityChoices()")) {
      m.entity = true;
    } else if (rest.starts_with("DebugPrintOptions()")) {
      m.options = true;
    } else if (rest.starts_with("DebugPrintGame()")) {
      m.game = true;
    }
    at = text::find(line, stem, at + stem.size());
  }
  return m;
}

struct EntityBlock {
  std::optional<std::int64_t> script_data_1;
  std::optional<std::int64_t> script_data_2;
  std::string card_id;
  std::string zone;
  std::optional<std::uint32_t> player;
  std::uint32_t id = 0;
  bool is_hero = false;
  bool hero_pickable = false;
};

struct PendingChoice {
  std::string choice_type;
  std::vector<std::string> card_ids;
};

enum class Which { first, second };

__extension__ typedef __int128 Wide;

}  // namespace

std::string_view base_hero(std::string_view card_id) {
  const std::size_t skin = card_id.find("_SKIN");
  if (skin != std::string_view::npos) card_id = card_id.substr(0, skin);
  while (!card_id.empty() && card_id.back() >= 'a' && card_id.back() <= 'z') card_id.remove_suffix(1);
  return card_id;
}

struct Parser::Impl {
  const Patterns& re = Patterns::shared();
  std::optional<EntityBlock> block;
  std::optional<GameSummary> game;
  std::vector<Event> events;
  std::vector<GameSummary> games;
  std::optional<PendingChoice> pending_choice;
  std::optional<std::uint32_t> local_player;
  std::uint32_t turn = 0;
  std::map<std::uint32_t, std::string> hero_options;
  std::vector<std::string> last_trinket_offer;
  bool awaiting_hero_pick = false;
  bool trinket_offer_open = false;
  bool in_game_header = false;
  // A game that is not Battlegrounds publishes nothing at all.
  bool not_battlegrounds = false;
  // The game's start, and what its header publishes, wait here until the
  // game's type is known (or the game's next event shows there is no type line).
  bool holding = false;
  std::vector<Event> held;

  std::vector<std::string> shop;
  std::vector<std::uint32_t> shop_entity_ids;
  std::vector<std::string> last_shop;
  std::vector<std::uint32_t> last_shop_entity_ids;
  bool in_options_block = false;
  bool collecting_targets = false;
  bool drag_buy_seen = false;

  std::map<std::uint32_t, std::string> owned;
  std::vector<std::string> last_owned;

  std::map<std::uint32_t, CounterKind> counter_entities;
  std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> counter_values;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> counter_totals;

  // Every entity of the game, from the PowerTaskList lines: fights and lobby.
  BoardTracker board;

  std::string repaired;  // reused for lines that need U+FFFD repair
  Groups m;

  bool match(const RE2& pattern, string_view line, string_view lead, FastMatch fast = nullptr) {
    if (fast) {
      const fast::Result r = fast(line, m);
      if (r != fast::unknown) return r == fast::yes;
    }
    return find_re(pattern, line, lead, m);
  }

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
      if (game) push(std::move(e));
    }
  }

  void feed_line(string_view raw);
  void route_options(string_view line);
  void route_entity_choices(string_view line);
  void route_send_choices(string_view line);
  void route_power(string_view line);

  void pending_choice_flush();
  void choices_sent(string_view choice_type);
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
  void republish_owned();
  void set_counter(std::uint32_t id, CounterKind kind, Which which, std::int64_t value);
};

void Parser::Impl::feed_line(string_view raw) {
  // A PowerTaskList line is the board's alone: the recognisers' markers all
  // name GameState, so the scan for them is spared (half the lines of a game).
  if (const string_view text = board::power_task_text(raw); text.data() != nullptr) {
    pending_choice_flush();
    if (in_options_block) finalize_shop();
    board.feed_power(text);
    take_board_events();
    return;
  }
  const Markers mk = find_markers(raw);
  if (!mk.entity) pending_choice_flush();
  if (!mk.options && in_options_block) finalize_shop();
  if (!mk.options && !mk.power && !mk.send && !mk.entity && !mk.game) return;

  // Markers are ASCII, so they read the same before and after repair.
  string_view line = raw;
  if (!utf8::is_ascii(raw) && !utf8::is_valid(raw)) {
    utf8::replace_invalid(raw, repaired);
    line = repaired;
  }

  if (mk.options) {
    route_options(line);
    return;
  }
  if (mk.game && game && match(re.game_type, line, "GameState.DebugPrintGame() - GameType=")) {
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
  if (!game) return;
  if (mk.entity) {
    route_entity_choices(line);
  } else if (mk.send) {
    route_send_choices(line);
  } else {
    route_power(line);
  }
}

void Parser::Impl::route_options(string_view line) {
  if (!game) return;
  if (match(re.options_header, line, "GameState.DebugPrintOptions() - id=")) {
    if (in_options_block) finalize_shop();
    in_options_block = true;
    collecting_targets = false;
    drag_buy_seen = false;
    shop.clear();
    shop_entity_ids.clear();
    return;
  }
  if (!in_options_block) return;
  if (match(re.option_main_entity, line, "option ", fast::option_main_entity)) {
    collecting_targets = m[1] == "TB_BaconShop_DragBuy";
    if (collecting_targets) drag_buy_seen = true;
    return;
  }
  if (!collecting_targets) return;
  if (match(re.option_target, line, "target ")) {
    const std::uint32_t id = to_unsigned<std::uint32_t>(m[1]).value_or(kNoId);
    const string_view card = m[2];
    // The local hero is a target of the drag-to-buy option too; it is no tavern card.
    if (card.starts_with("BG") && !contains(card, "HERO") &&
        std::find(shop.begin(), shop.end(), card) == shop.end()) {
      shop.emplace_back(card);
      shop_entity_ids.push_back(id);
    }
  }
}

void Parser::Impl::route_entity_choices(string_view line) {
  if (match(re.entity_choices_header, line, "GameState.DebugPrintEntityChoices() - id=")) {
    const string_view type = m[1];
    if (type == "GENERAL" || type == "MULLIGAN") {
      pending_choice = PendingChoice{std::string(type), {}};
    } else {
      pending_choice.reset();
    }
    return;
  }
  if (!pending_choice) return;
  if (match(re.entity_choice, line, "GameState.DebugPrintEntityChoices() -") && !m[1].empty()) {
    pending_choice->card_ids.emplace_back(m[1]);
  }
}

void Parser::Impl::route_send_choices(string_view line) {
  if (match(re.send_choices, line, "GameState.SendChoices() - id=")) {
    choices_sent(m[1]);
    return;
  }
  if (!awaiting_hero_pick) return;
  if (match(re.chosen_entity, line, "m_chosenEntities[")) {
    if (const auto id = to_unsigned<std::uint32_t>(m[1])) board.hero_chosen(*id);
    game->hero = std::string(m[2]);
    push(HeroPicked{*game->hero});
    awaiting_hero_pick = false;
  }
}

void Parser::Impl::route_power(string_view line) {
  // Two scans decide which families of patterns can match at all.
  bool tag_change_line = false, entity_line = false;
  for (std::size_t u = line.find('_'); u != string_view::npos; u = line.find('_', u + 1)) {
    if (!tag_change_line && u >= 3 && line.compare(u - 3, 10, "TAG_CHANGE") == 0) tag_change_line = true;
    if (!entity_line && line.compare(u, 10, "_ENTITY - ") == 0) entity_line = true;
  }
  if (in_game_header) {
    if (tag_change_line || contains(line, "FULL_ENTITY")) {
      in_game_header = false;
    } else if (match(re.tag_value, line, "-", fast::tag_value)) {
      header_tag(m[1], m[2]);
      return;
    }
  }
  if (tag_change_line && contains(line, "TAG_CHANGE Entity=GameEntity tag=")) {
    if (match(re.turn_change, line, "TAG_CHANGE Entity=GameEntity tag=TURN value=", fast::turn_change)) {
      if (const auto t = to_unsigned<std::uint32_t>(m[1])) turn = *t;
    }
    if (match(re.game_step, line, "TAG_CHANGE Entity=GameEntity tag=STEP value=", fast::game_step)) {
      flush_block();
      if (m[1] == "FINAL_GAMEOVER") push(GameOver{game->place});
      return;
    }
  }
  if (entity_line) {
    if (match(re.change_entity, line, "CHANGE_ENTITY - Updating Entity=[")) {
      card_change(m[1], m[2], m[3]);
      return;
    }
    if (match(re.full_entity_created, line, "FULL_ENTITY - Creating ID=", fast::full_entity_created)) {
      entity_block(m[1], m[2], nullptr, nullptr);
      return;
    }
    if (match(re.full_entity_updated, line, "FULL_ENTITY - Updating [")) {
      const string_view zone = m[2], player = m[4];
      entity_block(m[1], m[3], &zone, &player);
      return;
    }
    if (match(re.show_entity_by_id, line, "SHOW_ENTITY - Updating Entity=", fast::show_entity_by_id) ||
        match(re.show_entity_by_ref, line, "SHOW_ENTITY - Updating Entity=[")) {
      entity_block(m[1], m[2], nullptr, nullptr);
      return;
    }
  }
  if (!tag_change_line) {
    // Without an open block a block tag changes nothing, and without
    // "TAG_CHANGE" the patterns after it cannot match.
    if (block && match(re.tag_value, line, "-", fast::tag_value)) block_tag(m[1], m[2]);
    return;
  }
  // Without an open block, a known hero, a local player or counters, a tag
  // change can only end the game.
  const bool quiet = !block && !game->hero && !local_player && counter_entities.empty();
  if (quiet && !contains(line, "tag=STEP value=FINAL_GAMEOVER")) return;
  if (match(re.tag_change_by_ref, line, "TAG_CHANGE Entity=[", fast::tag_change_by_ref)) {
    tag_change(m[1], m[2], m[3], m[4], m[5], m[6]);
    return;
  }
  if (!block && counter_entities.empty()) return;
  if (match(re.tag_change_by_id, line, "TAG_CHANGE Entity=", fast::tag_change_by_id)) {
    tag_change_by_id(m[1], m[2], m[3]);
  }
}

void Parser::Impl::pending_choice_flush() {
  if (!pending_choice) return;
  PendingChoice choice = std::move(*pending_choice);
  pending_choice.reset();
  if (choice.card_ids.empty() || !game) return;
  if (choice.choice_type == "GENERAL") {
    const bool trinkets = std::all_of(choice.card_ids.begin(), choice.card_ids.end(),
                                      [](const std::string& id) { return contains(id, "_MagicItem_"); });
    if (trinkets && choice.card_ids != last_trinket_offer) {
      last_trinket_offer = choice.card_ids;
      trinket_offer_open = true;
      push(ChoicesOffered{"trinket", std::move(choice.card_ids)});
    }
  } else if (choice.choice_type == "MULLIGAN") {
    if (choice.card_ids != game->heroes_offered) {
      game->heroes_offered = choice.card_ids;
      push(HeroesOffered{std::move(choice.card_ids)});
    }
  }
}

void Parser::Impl::choices_sent(string_view choice_type) {
  if (choice_type == "GENERAL") {
    if (trinket_offer_open) {
      trinket_offer_open = false;
      push(ChoicesClosed{"trinket"});
    }
  } else if (choice_type == "MULLIGAN") {
    awaiting_hero_pick = true;
    std::vector<std::string> collected;
    for (const auto& [id, card] : hero_options) collected.push_back(card);
    if (game->heroes_offered.empty() && !collected.empty()) {
      game->heroes_offered = collected;
      push(HeroesOffered{std::move(collected)});
    }
  }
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
  string_view name = rest.substr(comma + 13);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.remove_suffix(1);
  board.player_name(*pid, name);
}

void Parser::Impl::game_start() {
  board.new_game();
  finish_game();
  game = GameSummary{};
  in_game_header = true;
  holding = true;
  held.emplace_back(GameStart{std::nullopt});
}

void Parser::Impl::game_type(string_view type) {
  // Duos ("GT_BATTLEGROUNDS_DUO") and every other Battlegrounds variant share the stem.
  board.game_type(type);
  if (type.starts_with("GT_BATTLEGROUNDS")) {
    release_held();
  } else {
    drop_held();
    not_battlegrounds = true;
  }
}

void Parser::Impl::header_tag(string_view tag, string_view value) {
  if (tag == "BACON_GLOBAL_ANOMALY_DBID") {
    const std::uint32_t id = to_unsigned<std::uint32_t>(value).value_or(0);
    game->anomaly = id;
    push_header(Anomaly{id});
  } else if (tag == "GAME_SEED") {
    game->seed = to_unsigned<std::uint64_t>(value);
    if (holding) {
      std::get<GameStart>(held.front()).seed = game->seed;
    } else {
      // The board's events do not count as later events.
      auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& e) { return !is_board_event(e); });
      if (last != events.rend()) {
        if (auto* start = std::get_if<GameStart>(&*last)) start->seed = game->seed;
      }
    }
  }
}

void Parser::Impl::card_change(string_view id_text, string_view old_card, string_view new_card) {
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  if (auto it = hero_options.find(id); it != hero_options.end()) it->second = new_card;
  auto& offered = game->heroes_offered;
  if (auto it = std::find(offered.begin(), offered.end(), old_card); it != offered.end()) {
    *it = new_card;
    push(HeroesOffered{offered});
  }
}

void Parser::Impl::entity_block(string_view id_text, string_view card_id, const string_view* zone,
                                const string_view* player_text) {
  flush_block();
  const auto id = to_unsigned<std::uint32_t>(id_text);
  if (!id) return;  // a digit outside ASCII or beyond 32 bits: not a real entity
  EntityBlock b;
  b.id = *id;
  b.card_id = card_id;
  if (zone) {
    const std::uint32_t player = to_unsigned<std::uint32_t>(*player_text).value_or(kNoId);
    observe_owned(*id, *zone, card_id, player);
    b.zone = *zone;
    b.player = player;
  }
  block = std::move(b);
}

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

void Parser::Impl::flush_block() {
  if (!block) return;
  EntityBlock b = std::move(*block);
  block.reset();
  if (const auto kind = counter_kind(b.card_id);
      kind && b.player && local_player && *local_player == *b.player) {
    counter_entities.insert_or_assign(b.id, *kind);
    if (b.script_data_1) set_counter(b.id, *kind, Which::first, *b.script_data_1);
    if (b.script_data_2) set_counter(b.id, *kind, Which::second, *b.script_data_2);
  }
  if (b.is_hero && b.hero_pickable && b.zone == "HAND" && !b.card_id.empty()) {
    hero_options.insert_or_assign(b.id, std::move(b.card_id));
  }
}

void Parser::Impl::tag_change(string_view id_text, string_view zone, string_view card_id,
                              string_view player_text, string_view tag, string_view value) {
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  const std::uint32_t player = to_unsigned<std::uint32_t>(player_text).value_or(kNoId);
  const string_view eff_zone = tag == "ZONE" ? value : zone;
  std::uint32_t eff_controller = player;
  if (tag == "CONTROLLER") {
    if (const auto c = to_unsigned<std::uint32_t>(value)) eff_controller = *c;
  }
  const bool is_local_hero =
      game->hero && !card_id.empty() && base_hero(card_id) == base_hero(*game->hero);
  if (is_local_hero && !local_player) local_player = player;
  observe_owned(id, eff_zone, card_id, eff_controller);

  const bool data_1 = tag == "TAG_SCRIPT_DATA_NUM_1", data_2 = tag == "TAG_SCRIPT_DATA_NUM_2";
  if ((data_1 || data_2) && local_player && *local_player == player) {
    if (const auto kind = counter_kind(card_id)) {
      counter_entities.insert_or_assign(id, *kind);
      if (const auto v = to_i64(value)) set_counter(id, *kind, data_1 ? Which::first : Which::second, *v);
    }
  }

  if (tag == "STEP") {
    if (value == "FINAL_GAMEOVER") push(GameOver{game->place});
  } else if (tag == "PLAYER_TECH_LEVEL") {
    if (!is_local_hero) return;
    const std::uint8_t level = to_unsigned<std::uint8_t>(value).value_or(0);
    if (level > game->tech_level) {
      game->tech_level = level;
      push(TechLevel{level});
    }
  } else if (tag == "PLAYER_LEADERBOARD_PLACE") {
    if (is_local_hero && value != "0") game->place = to_unsigned<std::uint8_t>(value);
  }
}

void Parser::Impl::tag_change_by_id(string_view id_text, string_view tag, string_view value) {
  flush_block();
  const std::uint32_t id = to_unsigned<std::uint32_t>(id_text).value_or(kNoId);
  const bool data_1 = tag == "TAG_SCRIPT_DATA_NUM_1", data_2 = tag == "TAG_SCRIPT_DATA_NUM_2";
  if (!data_1 && !data_2) return;
  const auto it = counter_entities.find(id);
  if (it == counter_entities.end()) return;
  if (const auto v = to_i64(value)) set_counter(id, it->second, data_1 ? Which::first : Which::second, *v);
}

void Parser::Impl::finish_game() {
  flush_block();
  if (game) {
    game->turns = turn;
    games.push_back(std::move(*game));
    game.reset();
  }
  hero_options.clear();
  owned.clear();
  pending_choice.reset();
  local_player.reset();
  turn = 0;
  awaiting_hero_pick = trinket_offer_open = in_game_header = false;
  in_options_block = collecting_targets = drag_buy_seen = false;
  not_battlegrounds = false;
  drop_held();
  last_trinket_offer.clear();
  shop.clear();
  last_shop.clear();
  shop_entity_ids.clear();
  last_shop_entity_ids.clear();
  last_owned.clear();
  counter_entities.clear();
  counter_values.clear();
  counter_totals.clear();
}

void Parser::Impl::finalize_shop() {
  if (!in_options_block) return;
  in_options_block = false;
  if (!drag_buy_seen || shop.empty()) return;
  if (shop.size() == last_shop.size()) {
    auto a = shop, b = last_shop;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return;
  }
  last_shop = shop;
  last_shop_entity_ids = shop_entity_ids;
  if (game) push(ShopChanged{shop});
}

void Parser::Impl::observe_owned(std::uint32_t id, string_view zone, string_view card_id,
                                 std::uint32_t controller) {
  if (!local_player) return;
  const bool owned_now = (zone == "PLAY" || zone == "HAND") && controller == *local_player &&
                         card_id.starts_with("BG") && !contains(card_id, "HERO") &&
                         std::find(last_shop_entity_ids.begin(), last_shop_entity_ids.end(), id) ==
                             last_shop_entity_ids.end();
  if (owned_now) {
    auto [it, inserted] = owned.try_emplace(id, card_id);
    if (!inserted) {
      if (it->second == card_id) return;
      it->second = card_id;
    }
  } else if (owned.erase(id) == 0) {
    return;
  }
  republish_owned();
}

void Parser::Impl::republish_owned() {
  std::vector<std::string> cards;
  cards.reserve(owned.size());
  for (const auto& [id, card] : owned) cards.push_back(card);
  std::sort(cards.begin(), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  if (cards == last_owned) return;
  last_owned = cards;
  if (game) push(OwnedChanged{std::move(cards)});
}

void Parser::Impl::set_counter(std::uint32_t id, CounterKind kind, Which which, std::int64_t value) {
  auto& pair = counter_values.try_emplace(id, 0, 0).first->second;
  (which == Which::first ? pair.first : pair.second) = value;

  // Sums are taken in 128 bits: script data may sit near the 64-bit limits.
  std::optional<std::pair<std::int64_t, std::int64_t>> best;
  Wide best_sum = 0;
  for (const auto& [entity, values] : counter_values) {
    const auto reg = counter_entities.find(entity);
    if (reg == counter_entities.end() || reg->second.name != kind.name) continue;
    const Wide sum = static_cast<Wide>(values.first) + values.second;
    if (!best || sum > best_sum || (sum == best_sum && values.first > best->first)) {
      best = values;
      best_sum = sum;
    }
  }
  const auto chosen = best.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
  if (!game) return;
  if (const auto it = counter_totals.find(kind.name); it != counter_totals.end() && it->second == chosen) {
    return;
  }
  counter_totals.insert_or_assign(std::string(kind.name), chosen);
  push(CounterChanged{std::string(kind.name), chosen.first,
                      kind.has_health ? std::optional<std::int64_t>(chosen.second) : std::nullopt});
}

Parser::Parser() : impl_(std::make_unique<Impl>()) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

void Parser::feed_line(std::string_view line) { impl_->feed_line(line); }
void Parser::end_batch() {
  impl_->board.end_batch();
  impl_->take_board_events();
}
const std::vector<Event>& Parser::events() const { return impl_->events; }
const std::vector<GameSummary>& Parser::games() const { return impl_->games; }

}  // namespace kvn_parser
