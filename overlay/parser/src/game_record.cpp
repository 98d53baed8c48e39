/*
 * Turns a log's lines into one record per finished game. A line goes first through the recorder's
 * own text checks (clock, opening, turn counter, trinket pick) and then to the parser, whose new
 * events are replayed through on_event. That order matters: handling a GameStart reads the opening
 * time and day that the same line may just have set. A start opens the current record, later
 * events fill it, and the game's end moves it to the finished list. read_game_records runs a whole
 * file through this and corrects dates that belong to the log's last line.
 */
#include "kvn_parser/game_record.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "kvn_parser/game_key.hpp"
#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"
#include "kvn_parser/regular_file.hpp"
#include "json_write.hpp"
#include "text_search.hpp"

namespace kvn_parser {
namespace {

using std::string_view;

bool digit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS.fraction" near the start of a log line ("D 13:54:29.9441205 ...").
string_view timestamp(string_view line) {
  // A time must start and show its seconds within the first 24 bytes, though the fraction may run
  // on past them. The result is a view into `line`: empty, or at least the eight characters of
  // HH:MM:SS, which hours() relies on.
  const string_view head = line.substr(0, 24);
  for (std::size_t i = 0; i + 8 <= head.size(); ++i) {
    if (digit(head[i]) && digit(head[i + 1]) && head[i + 2] == ':' && digit(head[i + 3]) &&
        digit(head[i + 4]) && head[i + 5] == ':' && digit(head[i + 6]) && digit(head[i + 7])) {
      std::size_t end = i + 8;
      while (end < line.size() && (digit(line[end]) || line[end] == '.')) ++end;
      return line.substr(i, end - i);
    }
  }
  return {};
}

int hours(string_view ts) { return (ts[0] - '0') * 10 + (ts[1] - '0'); }

// "YYYY-MM-DD" plus `days` (or minus, when negative), in the proleptic Gregorian calendar.
std::string add_days(const std::string& date, int days) {
  int y = 0, m = 0, d = 0;
  // Text that doesn't parse comes back unchanged, and so does a month outside 1 to 12, which would
  // read outside month_days' table.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return date;
  auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
  auto month_days = [&](int yr, int mo) {
    static constexpr int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mo == 2 && leap(yr) ? 29 : n[mo - 1];
  };
  if (m < 1 || m > 12) return date;
  for (int i = 0; i < days; ++i) {
    if (++d > month_days(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  for (int i = 0; i > days; --i) {
    // The month steps back before its length is looked up: 2024-03-01 minus 1 gives day 0, month
    // 2, then day 29.
    if (--d < 1) {
      if (--m < 1) {
        m = 12;
        --y;
      }
      d = month_days(y, m);
    }
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// "YYYY-MM-DD" from `YYYY?MM?DD` at `at` of `name` (any one separator), or empty.
std::string date_at(string_view name, std::size_t at) {
  if (at + 10 > name.size()) return {};
  const string_view d = name.substr(at, 10);
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(d[i])) return {};
  }
  // The separator is an underscore or a hyphen, the same in both places: 2021_12_01 gives
  // 2021-12-01, while 2021_12-01 gives nothing.
  if ((d[4] != '_' && d[4] != '-') || d[7] != d[4]) return {};
  const int month = (d[5] - '0') * 10 + (d[6] - '0'), day = (d[8] - '0') * 10 + (d[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  std::string out(d);
  out[4] = out[7] = '-';
  return out;
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Joins several lambdas into one visitor with an overloaded call operator. std::visit needs a
// match for each alternative of Event, so the handlers that do nothing have to stay.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// State carried from line to line. The clock and opening fields follow the log text; current, the
// trinket fields and pending_fight belong to the open game and are reset when a new one starts.
struct GameRecorder::Impl {
  explicit Impl(std::string date) : session_date(std::move(date)) {}

  Parser parser;
  std::string session_date;
  std::vector<GameRecord> finished;
  // Both this and start_event are positions in parser.events(), so they hold only while nothing is
  // taken off the front of that list.
  std::size_t events_seen = 0;

  // Clock of the log: a jump back by more than twelve hours is a new day.
  int last_hour = -1;
  int day = 0;
  std::string last_time;  // "HH:MM:SS" of the latest line with a time

  // The latest "CREATE_GAME": its time, day and the digest of its first lines.
  std::string opening_time;
  int opening_day = 0;
  OpeningDigest opening;
  std::uint32_t game_turn = 0;      // the game entity's TURN (two per round)

  std::optional<GameRecord> current;
  std::size_t start_event = 0;
  std::vector<std::string> last_trinket_offer;
  bool awaiting_trinket_pick = false;
  // The player's own fight that started and waits for its result.
  std::optional<FightRecord> pending_fight;

  void feed_line(string_view line);
  void on_event(std::size_t index);
  void finish_game(std::optional<std::uint8_t> place);
};

void GameRecorder::Impl::feed_line(string_view line) {
  const string_view ts = timestamp(line);
  if (!ts.empty()) {
    const int h = hours(ts);
    // 23:59 to 00:01 gives 0 + 12 < 23, a new day; a small step back, such as 14 to 13, does not.
    // Lines without a time leave the clock alone.
    if (last_hour >= 0 && h + 12 < last_hour) ++day;
    last_hour = h;
    last_time.assign(ts.substr(0, 8));
  }
  if (text::contains(line, "GameState.DebugPrintPower() - CREATE_GAME")) {
    opening_time = std::string(ts);
    opening_day = day;
    game_turn = 0;
  }
  opening.feed_line(line);
  if (text::contains(line, "TAG_CHANGE Entity=GameEntity tag=TURN value=")) {
    // 15 is the length of the searched text, so `at` is where the number starts. The maximum is
    // kept, so the turn doesn't fall until the next CREATE_GAME sets it to 0, and a number that
    // fails to parse changes nothing.
    const std::size_t at = line.find("tag=TURN value=") + 15;
    std::uint32_t t = 0;
    const char* end = line.data() + line.size();
    if (std::from_chars(line.data() + at, end, t).ec == std::errc{}) game_turn = std::max(game_turn, t);
  }
  // The pick follows the "SendChoices" line that closed a trinket offer.
  if (awaiting_trinket_pick && text::contains(line, "m_chosenEntities[")) {
    // The flag was set by an event of an earlier line. A chosen card counts only if it was in the
    // last offer; a line with another card keeps the wait going, while a line without
    // m_chosenEntities ends it.
    const std::size_t at = line.find("cardId=");
    if (at != string_view::npos && current) {
      string_view card = line.substr(at + 7);
      card = card.substr(0, card.find_first_of(" ]\r\n"));
      const std::string id(card);
      if (std::find(last_trinket_offer.begin(), last_trinket_offer.end(), id) != last_trinket_offer.end()) {
        current->trinkets_picked.push_back(id);
        awaiting_trinket_pick = false;
      }
    }
  } else {
    awaiting_trinket_pick = false;
  }

  parser.feed_line(line);
  const auto& events = parser.events();
  for (; events_seen < events.size(); ++events_seen) on_event(events_seen);
}

// Applies one event to the open record. A GameStart replaces a game that has not ended, which then
// doesn't reach `finished`; other events count only while a record is open, so those before the
// first start or after a GameOver are dropped.
void GameRecorder::Impl::on_event(std::size_t index) {
  const Event& event = parser.events()[index];
  if (std::holds_alternative<GameStart>(event)) {
    current = GameRecord{};
    current->session_date = session_date;
    current->first_timestamp = opening_time;
    if (!session_date.empty() && opening_time.size() >= 8) {
      current->started = add_days(session_date, opening_day) + "T" + opening_time.substr(0, 8);
    }
    start_event = index;
    last_trinket_offer.clear();
    awaiting_trinket_pick = false;
    pending_fight.reset();
    return;
  }
  if (!current) return;
  std::visit(Overload{
                 [](const GameStart&) {},
                 [&](const Anomaly& e) { current->anomaly = e.dbf_id; },
                 [&](const HeroesOffered& e) { current->heroes_offered = e.card_ids; },
                 [&](const HeroPicked& e) { current->hero = e.card_id; },
                 [&](const ChoicesOffered& e) {
                   if (e.kind != "trinket") return;
                   for (const auto& id : e.card_ids) add_unique(current->trinkets_offered, id);
                   last_trinket_offer = e.card_ids;
                 },
                 [&](const ChoicesClosed& e) {
                   if (e.kind == "trinket") awaiting_trinket_pick = true;
                 },
                 [&](const TechLevel& e) { current->tier = std::max(current->tier, e.level); },
                 [&](const ShopChanged& e) {
                   // A hero offered for sale by a shop effect is not a tavern card.
                   for (const auto& id : e.card_ids) {
                     if (!text::contains(id, "_HERO_")) add_unique(current->cards, id);
                   }
                 },
                 [](const OwnedChanged&) {},
                 [](const CounterChanged&) {},
                 [&](const GameOver& e) { finish_game(e.place); },
                 [&](const Combat& e) {
                   // A Duos teammate's fight is not the player's own.
                   if (e.fighter && *e.fighter != "player") return;
                   // Health and armor are those at the fight's start; outcome and damage wait for
                   // the CombatResult of the same round. A fight with no such result is not
                   // recorded.
                   pending_fight = FightRecord{.round = e.round,
                                               .opponent_hero = e.opponent_hero,
                                               .outcome = {},
                                               .damage = 0,
                                               .health = e.player.hero.health,
                                               .armor = e.player.hero.armor};
                 },
                 [&](const CombatResult& e) {
                   if (!pending_fight || pending_fight->round != e.round) return;
                   if (e.fighter && *e.fighter != "player") return;
                   pending_fight->outcome = e.outcome;
                   pending_fight->damage = e.damage;
                   // In Duos a round can end in two parts; the last result is the round's.
                   if (!current->fights.empty() && current->fights.back().round == e.round) {
                     // pending_fight stays set after a result, so a second result for round 5
                     // replaces the first entry and adds no other.
                     current->fights.back() = *pending_fight;
                   } else {
                     current->fights.push_back(*pending_fight);
                   }
                 },
                 [](const Lobby&) {},
             },
             event);
}

// Needs an open record, which on_event has checked. Emptying `current` makes a second GameOver for
// the same game do nothing.
void GameRecorder::Impl::finish_game(std::optional<std::uint8_t> place) {
  GameRecord record = std::move(*current);
  current.reset();
  pending_fight.reset();
  record.placement = place;
  // Two turns make a round, rounded up: 13 and 14 both give 7, and 0 stays 0.
  record.turns = (game_turn + 1) / 2;
  // The game's header completes the start's seed after the start was published.
  if (const auto* start = std::get_if<GameStart>(&parser.events()[start_event])) record.seed = start->seed;
  record.key = game_key(record.seed, opening);
  finished.push_back(std::move(record));
}

GameRecorder::GameRecorder(std::string session_date)
    : impl_(std::make_unique<Impl>(std::move(session_date))) {}
// Defaulted here, where Impl is complete, since unique_ptr needs that to destroy it. A moved-from
// recorder has no Impl and may only be destroyed or assigned to.
GameRecorder::GameRecorder(GameRecorder&&) noexcept = default;
GameRecorder& GameRecorder::operator=(GameRecorder&&) noexcept = default;
GameRecorder::~GameRecorder() = default;

void GameRecorder::feed_line(std::string_view line) { impl_->feed_line(line); }

int GameRecorder::days_passed() const { return impl_->day; }
const std::string& GameRecorder::last_time() const { return impl_->last_time; }

std::vector<GameRecord> GameRecorder::take_finished() {
  std::vector<GameRecord> out;
  // The swap empties the recorder's list, so the next call returns only games finished since.
  out.swap(impl_->finished);
  return out;
}

std::string session_date_of(const std::filesystem::path& log) {
  // The game's own session folder: "Hearthstone_YYYY_MM_DD...".
  const std::string folder = log.parent_path().filename().string();
  static constexpr string_view prefix = "Hearthstone_";
  if (folder.starts_with(prefix)) {
    if (std::string d = date_at(folder, prefix.size()); !d.empty()) return d;
  }
  // A log saved under a dated name ("bg-2019-11-10_6658205029.log", "Power_2021_12_01.log").
  const std::string name = log.filename().string();
  for (std::size_t i = 0; i + 10 <= name.size(); ++i) {
    // The neighbours on both sides must not be digits, so no date is cut out of a longer number
    // such as 2019-11-105.
    if (i > 0 && digit(name[i - 1])) continue;
    if (std::string d = date_at(name, i); !d.empty() && (i + 10 == name.size() || !digit(name[i + 10]))) return d;
  }
  return {};
}

LogRecords read_game_records(const std::filesystem::path& file, std::optional<std::string> session_date,
                             DateOf dated) {
  LogRecords out;
  // A FIFO, a device or a link to one would block or never end.
  const RegularFile opened = open_regular_file(file, kMaxLogBytes);
  if (!opened) {
    out.error = opened.why();
    return out;
  }
  std::string date = session_date ? *session_date : session_date_of(file);
  std::string end_time;  // the time of day that goes with a last line's date
  // A date may come with a time, as in 2024-03-02T00:30:00: the time goes to end_time and the
  // first ten characters stay as the date.
  if (date.size() >= 19 && date[10] == 'T') {
    end_time = date.substr(11, 8);
    date.resize(10);
  }
  GameRecorder recorder(date);
  LineAssembler lines;
  auto feed = [&](string_view line) { recorder.feed_line(line); };
  if (!for_each_chunk(opened, [&](string_view chunk) { lines.push(chunk, feed); })) out.error = std::strerror(errno);
  lines.finish(feed);
  out.games = recorder.take_finished();
  if (dated == DateOf::last_line) {
    // The date was the last line's: each game is as many days earlier as the
    // log's clock passed midnight after it.
    int days = recorder.days_passed();
    // A file written last at 00:30 whose last line says 23:50 ended the day before.
    if (!end_time.empty() && recorder.last_time() > end_time) ++days;
    // With one midnight in the log and a last-line date of 2024-03-02, a game from before midnight
    // was dated the 2nd and moves to the 1st; one from after it was dated the 3rd and moves to the
    // 2nd.
    for (auto& g : out.games) {
      if (g.started.size() > 10) g.started = add_days(g.started.substr(0, 10), -days) + g.started.substr(10);
      if (!g.session_date.empty()) g.session_date = add_days(g.session_date, -days);
    }
  }
  return out;
}

std::string to_json(const GameRecord& r) {
  using namespace json;
  // first_field writes no comma, so it must come first, and the calls after it fix the order of
  // the text. `fights` is not written.
  std::string out = "{";
  first_field(out, "key", r.key);
  field(out, "seed", r.seed);
  field(out, "session_date", r.session_date);
  field(out, "first_timestamp", r.first_timestamp);
  field(out, "started", r.started);
  field(out, "heroes_offered", r.heroes_offered);
  field(out, "hero", r.hero);
  field(out, "anomaly", r.anomaly);
  field(out, "tier", r.tier);
  field(out, "turns", r.turns);
  field(out, "placement", r.placement);
  field(out, "trinkets_offered", r.trinkets_offered);
  field(out, "trinkets_picked", r.trinkets_picked);
  field(out, "cards", r.cards);
  out += '}';
  return out;
}

}  // namespace kvn_parser
