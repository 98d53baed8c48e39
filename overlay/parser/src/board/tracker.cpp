#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "board/power_line.hpp"
#include "board/tags.hpp"
#include "kvn_parser/board.hpp"
#include "utf8.hpp"

namespace kvn_parser {
namespace {

using board::EntityRef;
using board::PowerLine;
using board::Statement;
using board::Tag;
using board::Word;
using board::word;
using std::string_view;

bool board_utf8_ok(string_view text) { return utf8::is_ascii(text) || utf8::is_valid(text); }

// Entity ids of a game stay in the tens of thousands; larger ones are not
// real entities and would only cost memory.
constexpr std::uint32_t kMaxEntityId = 1u << 20;

// An entity with its tags, kept small as a game has tens of thousands: values
// in 32 bits (the rare wider one kept aside), the card id as a number.
struct Entity {
  struct OtherTag {
    std::uint32_t key;
    std::int32_t value;  // packed
  };
  // The game the entity belongs to: the store is reused from game to game.
  std::uint32_t game = 0;
  std::uint32_t card = 0;  // the card id's number in the tracker's card table
  std::int32_t play_index = -1;  // where the entity is in the list of entities in play
  std::int32_t hand_index = -1;  // likewise for the entities in a hand
  std::uint32_t present = 0;  // one bit per slot
  bool offered_hero = false;  // a hero in a hand: one of the heroes offered to pick
  std::array<std::int32_t, board::kTagSlots> slot{};
  std::vector<OtherTag> other;
  // Values that do not fit in 32 bits, by slot or other-tag key.
  std::unique_ptr<std::vector<std::pair<std::uint32_t, std::int64_t>>> wide;

  bool has(Tag t) const { return (present >> static_cast<unsigned>(t)) & 1u; }
  std::int64_t get(Tag t, std::int64_t fallback = 0) const {
    return has(t) ? value(slot[static_cast<std::size_t>(t)], slot_key(t)) : fallback;
  }
  bool is(Tag t, std::int64_t v) const { return has(t) && get(t) == v; }

  // Wide values of slots are keyed above every other-tag key.
  static std::uint32_t slot_key(Tag t) { return 0xffffff00u + static_cast<std::uint32_t>(t); }
  std::int64_t value(std::int32_t packed, std::uint32_t key) const {
    if (packed != board::kWide) return board::unpack_value(packed);
    for (const auto& [k, v] : *wide) {
      if (k == key) return v;
    }
    return 0;
  }
  // Stores `v` in `packed`; a value wider than 32 bits goes aside under `key`.
  void store(std::int32_t& packed, std::uint32_t key, std::int64_t v) {
    packed = board::pack_value(v);
    if (packed != board::kWide) return;
    if (!wide) wide = std::make_unique<std::vector<std::pair<std::uint32_t, std::int64_t>>>();
    for (auto& [k, old] : *wide) {
      if (k == key) {
        old = v;
        return;
      }
    }
    wide->emplace_back(key, v);
  }
};

// Game numbers are unique in the process: a chunk of entities can pass from
// one tracker to another (below), and the entities an earlier tracker left in
// it must not pass for this tracker's.
std::uint32_t new_game_number() {
  static std::atomic<std::uint32_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Entities by id, in chunks of two megabytes: a chunk never moves once made,
// so the store grows without copying entities, and its fresh memory is made
// in one go, as one huge page where the system allows (a fault for each 4 KB
// page, as a game's ids reach tens of thousands, cost more than parsing the
// lines that fill them). A store that ends hands a few chunks on to the next
// one of the process (a tracker for each file read), which then spares
// making them again.
class EntityStore {
 public:
  EntityStore() = default;
  EntityStore(const EntityStore&) = delete;
  EntityStore& operator=(const EntityStore&) = delete;
  ~EntityStore() {
    for (Entity* chunk : chunks_) Spare::shared().give(chunk);
  }
  std::size_t size() const { return chunks_.size() * kChunk; }
  Entity& operator[](std::uint32_t id) { return chunks_[id / kChunk][id % kChunk]; }
  const Entity& operator[](std::uint32_t id) const { return chunks_[id / kChunk][id % kChunk]; }
  // Makes room for ids up to `id`.
  void grow_to(std::uint32_t id) {
    while (size() <= id) {
      Entity* chunk = Spare::shared().take();
      chunks_.push_back(chunk ? chunk : make());
    }
  }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 21;
  static constexpr std::uint32_t kChunk = kChunkBytes / sizeof(Entity);

  static Entity* make() {
    void* memory = ::operator new(kChunkBytes, std::align_val_t{kChunkBytes});
#ifdef MADV_HUGEPAGE
    ::madvise(memory, kChunkBytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // An older kernel refuses; the pages then come one fault at a time.
    ::madvise(memory, kChunkBytes, MADV_POPULATE_WRITE);
#endif
    auto* chunk = static_cast<Entity*>(memory);
    for (std::uint32_t i = 0; i < kChunk; ++i) new (chunk + i) Entity();
    return chunk;
  }
  static void free(Entity* chunk) {
    std::destroy_n(chunk, kChunk);
    ::operator delete(chunk, std::align_val_t{kChunkBytes});
  }

  // Chunks between stores: two cover a game of tens of thousands of ids.
  class Spare {
   public:
    static Spare& shared() {
      static Spare* spare = new Spare;  // never ends: stores may end after it would
      return *spare;
    }
    Entity* take() {
      std::lock_guard hold(lock_);
      if (chunks_.empty()) return nullptr;
      Entity* chunk = chunks_.back();
      chunks_.pop_back();
      return chunk;
    }
    void give(Entity* chunk) {
      {
        std::lock_guard hold(lock_);
        if (chunks_.size() < 2) {
          chunks_.push_back(chunk);
          return;
        }
      }
      free(chunk);
    }

   private:
    std::mutex lock_;
    std::vector<Entity*> chunks_;
  };

  std::vector<Entity*> chunks_;
};

struct PlayerEntity {
  std::uint32_t player_id = 0;
  std::uint32_t entity = 0;
  bool ai = false;
};

struct Block {
  bool attack = false;
  std::uint32_t entity = 0;  // 0 when the block names none
};

// The fight between BOARD_VISUAL_STATE 2 and 1.
struct Fight {
  std::uint32_t round = 0;
  bool announced = false;
  bool decided = false;
  // The stand-in's hero was set inside a block this deep: the boards are read
  // when it closes.
  std::size_t announce_depth = 0;
  bool announce_pending = false;
  std::uint32_t friendly_hero = 0;
  std::uint32_t enemy_hero = 0;
  std::optional<std::string> fighter;
  // Duos: which side's first board was beaten and its teammate came in; the
  // part that ended gets its result when the next part's boards are read.
  bool friendly_switched = false;
  bool enemy_switched = false;
  std::optional<string_view> part_outcome;
  // A hero attacks a hero.
  bool attacking = false;
  std::size_t attack_depth = 0;
  bool attacker_friendly = false;
  std::uint32_t defender = 0;
  std::int64_t defender_damage = 0;
  std::int64_t defender_armor = 0;
};

// Text of the log for an event: a damaged byte becomes U+FFFD, as in the
// recognisers' events.
std::string clean(string_view text) {
  if (board_utf8_ok(text)) return std::string(text);
  std::string out;
  utf8::replace_invalid(text, out);
  return out;
}

constexpr std::pair<Tag, string_view> kKeywords[] = {
    {Tag::cleave, "cleave"},       {Tag::deathrattle, "deathrattle"}, {Tag::divine_shield, "divine_shield"},
    {Tag::poisonous, "poisonous"}, {Tag::reborn, "reborn"},           {Tag::stealth, "stealth"},
    {Tag::taunt, "taunt"},         {Tag::venomous, "venomous"},       {Tag::windfury, "windfury"},
};

// Tags whose change may change the lobby.
constexpr std::uint64_t bit(Tag t) { return std::uint64_t{1} << static_cast<unsigned>(t); }
constexpr std::uint64_t kLobbyTags = bit(Tag::health) | bit(Tag::damage) | bit(Tag::armor) |
                                     bit(Tag::player_tech_level) | bit(Tag::player_leaderboard_place) |
                                     bit(Tag::player_triples) | bit(Tag::player_id) |
                                     bit(Tag::bacon_duo_team_id) | bit(Tag::zone) | bit(Tag::cardtype);

}  // namespace

struct BoardTracker::Impl {
  board::TagTable tags;
  // Card ids as numbers: entities keep the number; 0 is no card id.
  board::NameTable card_numbers;
  std::vector<std::string> card_texts = std::vector<std::string>(1);
  EntityStore entities;
  std::uint32_t game_no = new_game_number();
  // Entities whose zone is PLAY: what a fight's boards are read from; and those
  // in a hand, which some minions act from during a fight.
  std::vector<std::uint32_t> in_play;
  std::vector<std::uint32_t> in_hand;
  std::vector<PlayerEntity> players;
  std::vector<std::pair<std::string, std::uint32_t>> names;  // header name -> player id
  std::uint32_t game_entity = 0;
  std::optional<std::uint32_t> picked_hero;
  mutable std::optional<std::uint32_t> local;
  bool duos = false;
  std::uint32_t current = 0;  // entity whose tag lines follow
  bool current_open = false;
  std::vector<Block> blocks;
  std::optional<Fight> fight;
  // player id (1-8 in the lobby) -> its hero entities, latest last
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> lobby_heroes;
  bool lobby_dirty = false;
  std::optional<Lobby> last_lobby;
  // The game's anomaly entity and the minion types of its pool, as they appear.
  std::uint32_t anomaly = 0;
  std::vector<std::int64_t> races;
  std::vector<Event> out;

  void reset_entities() {
    game_no = new_game_number();
    in_play.clear();
    in_hand.clear();
    players.clear();
    game_entity = 0;
    current_open = false;
    blocks.clear();
    fight.reset();
    lobby_heroes.clear();
    lobby_dirty = false;
    last_lobby.reset();
    local.reset();
    anomaly = 0;
    races.clear();
  }

  std::uint32_t card_number(string_view text) {
    if (text.empty()) return 0;
    if (const std::int64_t* n = card_numbers.find(text)) return static_cast<std::uint32_t>(*n);
    const auto n = static_cast<std::uint32_t>(card_texts.size());
    card_numbers.add(text, n);
    card_texts.emplace_back(text);
    return n;
  }
  string_view card_id(const Entity& e) const { return card_texts[e.card]; }

  Entity* find(std::uint32_t id) {
    return id < entities.size() && entities[id].game == game_no ? &entities[id] : nullptr;
  }
  const Entity* find(std::uint32_t id) const {
    return id < entities.size() && entities[id].game == game_no ? &entities[id] : nullptr;
  }
  bool live(const Entity& e) const { return e.game == game_no; }
  Entity* touch(std::uint32_t id) {
    if (id == 0 || id >= kMaxEntityId) return nullptr;
    entities.grow_to(id);
    Entity& e = entities[id];
    if (e.game != game_no) {
      // An entity of an earlier game: emptied, its storage kept.
      e.card = 0;
      e.present = 0;
      e.other.clear();
      e.wide.reset();
      e.offered_hero = false;
      e.play_index = -1;
      e.hand_index = -1;
      e.game = game_no;
    }
    return &e;
  }

  std::optional<std::uint32_t> local_player() const {
    if (!local && picked_hero) {
      if (const Entity* e = find(*picked_hero); e && e->has(Tag::controller)) {
        local = static_cast<std::uint32_t>(e->get(Tag::controller));
      }
    }
    return local;
  }
  const PlayerEntity* player_with_id(std::uint32_t pid) const {
    for (const auto& p : players) {
      if (p.player_id == pid) return &p;
    }
    return nullptr;
  }
  // The other player entity: the shop's, and during a fight the opponent's stand-in.
  const PlayerEntity* stand_in() const {
    const auto me = local_player();
    for (const auto& p : players) {
      if (me ? p.player_id != *me : p.ai) return &p;
    }
    return nullptr;
  }

  std::optional<std::uint32_t> named(string_view name) const {
    for (const auto& [n, pid] : names) {
      if (n == name) {
        if (const PlayerEntity* p = player_with_id(pid)) return p->entity;
      }
    }
    // Other names are the stand-in's: the shop's keeper, then each opponent.
    for (const auto& p : players) {
      if (p.ai) return p.entity;
    }
    if (const PlayerEntity* p = stand_in()) return p->entity;
    return std::nullopt;
  }

  std::optional<std::uint32_t> resolve(const EntityRef& ref) const {
    switch (ref.form) {
      case EntityRef::Form::id: return ref.id;
      case EntityRef::Form::game:
        if (game_entity) return game_entity;
        return std::nullopt;
      case EntityRef::Form::name: return named(ref.name);
      case EntityRef::Form::none: break;
    }
    return std::nullopt;
  }

  // An entity first met in a reference: what the reference says of it.
  Entity* referenced(const EntityRef& ref) {
    const auto id = resolve(ref);
    if (!id) return nullptr;
    const bool known = find(*id) != nullptr;
    Entity* e = touch(*id);
    if (e && !known && ref.bracketed) {
      e->card = card_number(ref.card_id);
      if (!ref.zone.empty()) set(*id, *e, Tag::zone, tags.value(ref.zone));
      set(*id, *e, Tag::controller, ref.player);
    }
    return e;
  }

  void set(std::uint32_t id, Entity& e, Tag t, std::int64_t v) {
    const bool changed = !e.has(t) || e.get(t) != v;
    e.store(e.slot[static_cast<std::size_t>(t)], Entity::slot_key(t), v);
    e.present |= static_cast<std::uint32_t>(bit(t));
    if (changed) on_change(id, e, t, v);
  }

  void set_tag(std::uint32_t id, Entity& e, string_view name, string_view value_text) {
    std::uint32_t key = 0;
    const int s = tags.slot(name, key);
    const std::int64_t v = tags.value(value_text);
    if (s >= 0) {
      set(id, e, static_cast<Tag>(s), v);
      return;
    }
    for (auto& o : e.other) {
      if (o.key == key) {
        e.store(o.value, key, v);
        return;
      }
    }
    e.other.push_back({key, 0});
    e.store(e.other.back().value, key, v);
  }

  // Keeps `list` (entities in one zone) and each entity's place in it up to date.
  void keep_listed(std::uint32_t id, std::int32_t& index, std::vector<std::uint32_t>& list,
                   std::int32_t Entity::*index_of, bool in_zone) {
    if (in_zone && index < 0) {
      index = static_cast<std::int32_t>(list.size());
      list.push_back(id);
    } else if (!in_zone && index >= 0) {
      const std::uint32_t last = list.back();
      list[static_cast<std::size_t>(index)] = last;
      entities[last].*index_of = index;
      list.pop_back();
      index = -1;
    }
  }

  void feed(string_view text);
  void on_change(std::uint32_t id, Entity& e, Tag t, std::int64_t v);
  void block_start(const PowerLine& line);
  void block_end();
  void announce();
  void finish_attack();
  void result(string_view outcome, std::int64_t damage);
  HeroStats hero_stats(std::uint32_t id) const;
  BoardMinion minion(std::uint32_t id) const;
  void read_sides(std::uint32_t mine, std::uint32_t theirs, Combat& c) const;
  Lobby build_lobby() const;
};

void BoardTracker::Impl::feed(string_view text) {
  const PowerLine line = board::read_power_line(text);
  if (line.what != Statement::tag) current_open = false;
  switch (line.what) {
    case Statement::none: return;
    case Statement::create_game: reset_entities(); return;
    case Statement::game_entity:
      if (touch(line.entity.id)) {
        game_entity = line.entity.id;
        current = line.entity.id;
        current_open = true;
      }
      return;
    case Statement::player:
      if (touch(line.entity.id)) {
        players.push_back({line.player_id, line.entity.id, line.ai_player});
        current = line.entity.id;
        current_open = true;
      }
      return;
    case Statement::full_entity:
    case Statement::show_entity:
    case Statement::change_entity: {
      const auto id = resolve(line.entity);
      Entity* e = id ? referenced(line.entity) : nullptr;
      if (!e) return;
      if (const std::uint32_t card = card_number(line.card_id); e->card != card) {
        e->card = card;
        if (e->has(Tag::player_id)) lobby_dirty = true;
      }
      current = *id;
      current_open = true;
      return;
    }
    case Statement::tag:
      if (current_open) {
        if (Entity* e = find(current)) set_tag(current, *e, line.tag, line.value);
      }
      return;
    case Statement::hide_entity:
    case Statement::tag_change: {
      const auto id = resolve(line.entity);
      // A player's new hero: the player is the hero's controller when the
      // name alone does not tell (names change as the stand-in changes).
      std::optional<std::uint32_t> target = id;
      if (line.entity.form == EntityRef::Form::name && line.tag == "HERO_ENTITY") {
        std::uint32_t hero = 0;
        const std::int64_t v = tags.value(line.value);
        if (v > 0 && v < kMaxEntityId) hero = static_cast<std::uint32_t>(v);
        if (const Entity* h = find(hero); h && h->has(Tag::controller)) {
          if (const PlayerEntity* p = player_with_id(static_cast<std::uint32_t>(h->get(Tag::controller)))) {
            target = p->entity;
          }
        }
      }
      if (!target) return;
      Entity* e = line.entity.form == EntityRef::Form::id && line.entity.bracketed ? referenced(line.entity)
                                                                                   : touch(*target);
      if (e) set_tag(*target, *e, line.tag, line.value);
      return;
    }
    case Statement::block_start: block_start(line); return;
    case Statement::block_end: block_end(); return;
  }
}

void BoardTracker::Impl::on_change(std::uint32_t id, Entity& e, Tag t, std::int64_t v) {
  if ((kLobbyTags & bit(t)) && (e.has(Tag::player_id) || t == Tag::player_id)) lobby_dirty = true;
  switch (t) {
    case Tag::player_id:
      // Heroes carry the lobby's player ids; player entities carry theirs too.
      if (e.is(Tag::cardtype, word(Word::hero)) && v > 0 && v < 64) {
        const auto pid = static_cast<std::uint32_t>(v);
        auto it = std::find_if(lobby_heroes.begin(), lobby_heroes.end(), [&](const auto& p) { return p.first == pid; });
        if (it == lobby_heroes.end()) it = lobby_heroes.insert(lobby_heroes.end(), {pid, {}});
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        list.push_back(id);
      }
      return;
    case Tag::is_bacon_pool_minion:
    case Tag::cardrace:
      if (e.is(Tag::is_bacon_pool_minion, 1) && e.has(Tag::cardrace)) {
        const std::int64_t race = e.get(Tag::cardrace);
        if (std::find(races.begin(), races.end(), race) == races.end()) races.push_back(race);
      }
      return;
    case Tag::cardtype:
      if (v == word(Word::battleground_anomaly) && !anomaly) anomaly = id;
      if (v == word(Word::hero) && e.is(Tag::zone, word(Word::hand))) e.offered_hero = true;
      if (v == word(Word::hero) && e.has(Tag::player_id)) on_change(id, e, Tag::player_id, e.get(Tag::player_id));
      return;
    case Tag::zone:
      if (v == word(Word::hand) && e.is(Tag::cardtype, word(Word::hero))) e.offered_hero = true;
      keep_listed(id, e.play_index, in_play, &Entity::play_index, v == word(Word::play));
      keep_listed(id, e.hand_index, in_hand, &Entity::hand_index, v == word(Word::hand));
      return;
    case Tag::next_opponent_player_id:
      lobby_dirty = true;
      return;
    case Tag::board_visual_state:
      if (id != game_entity) return;
      if (v == 2) {
        Fight f;
        f.round = static_cast<std::uint32_t>((std::max<std::int64_t>(e.get(Tag::turn), 0) + 1) / 2);
        fight = f;
      } else if (v == 1 && fight) {
        if (fight->announced && !fight->decided) result("tie", 0);
        fight.reset();
      }
      return;
    case Tag::hero_entity: {
      // A log without the pick's lines: the player who takes an offered hero.
      if (!local_player() && v > 0 && v < kMaxEntityId) {
        const Entity* hero = find(static_cast<std::uint32_t>(v));
        if (hero && hero->offered_hero) {
          for (const auto& p : players) {
            if (p.entity == id) local = p.player_id;
          }
        }
      }
      if (!fight || fight->decided) return;
      const auto me = local_player();
      const PlayerEntity* standin = stand_in();
      if (!me || !standin) return;
      const PlayerEntity* mine = player_with_id(*me);
      const bool enemy = id == standin->entity;
      const bool friendly = mine && id == mine->entity;
      if (!fight->announced) {
        // The boards are read once the block that set the stand-in's hero
        // closes, so the fight's copies and their enchantments exist.
        if (!enemy) return;
        fight->announce_pending = true;
        fight->announce_depth = blocks.size();
        if (blocks.empty()) announce();
        return;
      }
      // Duos: a side's board is beaten and the teammate's comes in; the part
      // of the fight that ended gets its result, the next part its boards.
      if (!duos || (!enemy && !friendly)) return;
      if ((enemy && v == fight->enemy_hero) || (friendly && v == fight->friendly_hero)) return;
      (enemy ? fight->enemy_switched : fight->friendly_switched) = true;
      // Both first boards beaten at once: both teammates come in.
      const string_view outcome = enemy ? "win" : "loss";
      fight->part_outcome = fight->part_outcome && *fight->part_outcome != outcome ? "tie" : outcome;
      fight->announce_pending = true;
      fight->announce_depth = blocks.size();
      if (blocks.empty()) announce();
      return;
    }
    default: return;
  }
}

void BoardTracker::Impl::block_start(const PowerLine& line) {
  Block b;
  b.attack = line.value == "ATTACK";
  if (const auto id = resolve(line.entity)) b.entity = *id;
  blocks.push_back(b);
  if (!b.attack || !fight) return;
  // The next part of a Duos fight starts with its first attack at the latest.
  if (fight->announce_pending && fight->announced) announce();
  if (!fight->announced || fight->decided || fight->attacking) return;
  const Entity* attacker = find(b.entity);
  if (!attacker || !attacker->is(Tag::cardtype, word(Word::hero))) return;
  const auto me = local_player();
  bool friendly = b.entity == fight->friendly_hero;
  if (b.entity != fight->friendly_hero && b.entity != fight->enemy_hero) {
    friendly = me && attacker->is(Tag::controller, *me);
  }
  fight->attacking = true;
  fight->attack_depth = blocks.size();
  fight->attacker_friendly = friendly;
  fight->defender = friendly ? fight->enemy_hero : fight->friendly_hero;
  const Entity* d = find(fight->defender);
  fight->defender_damage = d ? d->get(Tag::damage) : 0;
  fight->defender_armor = d ? d->get(Tag::armor) : 0;
}

void BoardTracker::Impl::block_end() {
  if (blocks.empty()) return;
  blocks.pop_back();
  if (!fight) return;
  if (fight->announce_pending && blocks.size() < fight->announce_depth) announce();
  if (fight && fight->attacking && blocks.size() < fight->attack_depth) finish_attack();
}

void BoardTracker::Impl::finish_attack() {
  Fight& f = *fight;
  f.attacking = false;
  const Entity* d = find(f.defender);
  const std::int64_t damage =
      d ? (d->get(Tag::damage) - f.defender_damage) + (f.defender_armor - d->get(Tag::armor)) : 0;
  result(f.attacker_friendly ? "win" : "loss", damage);
}

void BoardTracker::Impl::result(string_view outcome, std::int64_t damage) {
  fight->decided = true;
  out.push_back(CombatResult{fight->round, std::string(outcome), damage, fight->fighter});
}

HeroStats BoardTracker::Impl::hero_stats(std::uint32_t id) const {
  HeroStats h;
  if (const Entity* e = find(id)) {
    h.card_id = clean(card_id(*e));
    h.health = e->get(Tag::health) - e->get(Tag::damage);
    h.armor = e->get(Tag::armor);
    h.tier = static_cast<std::uint32_t>(std::clamp<std::int64_t>(e->get(Tag::player_tech_level), 0, 1 << 16));
  }
  return h;
}

BoardMinion BoardTracker::Impl::minion(std::uint32_t id) const {
  const Entity& e = entities[id];
  BoardMinion m;
  m.card_id = clean(card_id(e));
  m.attack = e.get(Tag::atk);
  m.health = e.get(Tag::health) - e.get(Tag::damage);
  m.golden = e.is(Tag::premium, 1);
  for (const auto& [t, name] : kKeywords) {
    if (e.is(t, 1)) m.keywords.emplace_back(name);
  }
  m.entity_id = id;
  return m;
}

// Both sides' boards, hero powers, trinkets and quest rewards: one pass over
// the entities in play.
void BoardTracker::Impl::read_sides(std::uint32_t mine, std::uint32_t theirs, Combat& c) const {
  std::vector<std::pair<std::int64_t, std::uint32_t>> at[2];  // zone position, id
  FightSide* sides[2] = {&c.player, &c.opponent};
  std::vector<std::uint32_t> ids = in_play;
  std::sort(ids.begin(), ids.end());  // trinkets and the like in the order they came
  for (const std::uint32_t id : ids) {
    const Entity& e = entities[id];
    const std::int64_t controller = e.get(Tag::controller, -1);
    const int side = controller == mine ? 0 : controller == theirs ? 1 : -1;
    if (side < 0) continue;
    FightSide& s = *sides[side];
    const std::int64_t type = e.get(Tag::cardtype);
    if (type == word(Word::minion)) {
      at[side].emplace_back(e.get(Tag::zone_position), id);
    } else if (type == word(Word::hero_power)) {
      if (!s.hero_power) s.hero_power = HeroPowerState{clean(card_id(e)), e.is(Tag::exhausted, 1)};
    } else if (type == word(Word::battleground_trinket)) {
      s.trinkets.push_back(clean(card_id(e)));
    } else if (type == word(Word::battleground_quest_reward)) {
      s.quest_rewards.push_back(clean(card_id(e)));
    }
  }
  std::vector<BoardMinion>* boards[2] = {&c.player_board, &c.opponent_board};
  for (int side = 0; side < 2; ++side) {
    std::sort(at[side].begin(), at[side].end());
    for (const auto& [pos, id] : at[side]) boards[side]->push_back(minion(id));
    at[side].clear();
  }
  // The minions in each hand: some come into the fight from there.
  for (const std::uint32_t id : in_hand) {
    const Entity& e = entities[id];
    const std::int64_t controller = e.get(Tag::controller, -1);
    const int side = controller == mine ? 0 : controller == theirs ? 1 : -1;
    if (side >= 0 && e.is(Tag::cardtype, word(Word::minion))) at[side].emplace_back(e.get(Tag::zone_position), id);
  }
  for (int side = 0; side < 2; ++side) {
    std::sort(at[side].begin(), at[side].end());
    for (const auto& [pos, id] : at[side]) sides[side]->hand.push_back(minion(id));
  }
}

void BoardTracker::Impl::announce() {
  Fight& f = *fight;
  f.announce_pending = false;
  const auto me = local_player();
  const PlayerEntity* standin = stand_in();
  const PlayerEntity* mine = me ? player_with_id(*me) : nullptr;
  if (!me || !standin || !mine) return;
  if (f.part_outcome) {
    result(*f.part_outcome, 0);
    f.part_outcome.reset();
    f.decided = false;
  }
  const Entity* enemy_player = find(standin->entity);
  const Entity* my_player = find(mine->entity);
  f.enemy_hero = enemy_player ? static_cast<std::uint32_t>(std::max<std::int64_t>(enemy_player->get(Tag::hero_entity), 0)) : 0;
  f.friendly_hero = my_player ? static_cast<std::uint32_t>(std::max<std::int64_t>(my_player->get(Tag::hero_entity), 0)) : 0;
  if (duos) f.fighter = picked_hero && f.friendly_hero == *picked_hero ? "player" : "teammate";
  if (duos && picked_hero) {
    // The picked entity may have been replaced by the hero in play: compare cards.
    const Entity* picked = find(*picked_hero);
    const Entity* friendly = find(f.friendly_hero);
    if (picked && friendly && picked->card == friendly->card) f.fighter = "player";
  }
  f.announced = true;

  Combat c;
  c.round = f.round;
  if (const Entity* h = find(f.enemy_hero)) c.opponent_hero = clean(card_id(*h));
  c.fighter = f.fighter;
  if (duos) c.teammates_waiting = {!f.friendly_switched, !f.enemy_switched};
  read_sides(*me, standin->player_id, c);
  c.player.hero = hero_stats(f.friendly_hero);
  c.opponent.hero = hero_stats(f.enemy_hero);
  if (const Entity* a = find(anomaly)) c.anomaly = clean(card_id(*a));
  for (const std::int64_t r : races) {
    const string_view name = tags.word_text(r);
    if (!name.empty() && r != word(Word::invalid) && r != word(Word::all)) c.tribes.push_back(clean(name));
  }
  std::sort(c.tribes.begin(), c.tribes.end());
  out.push_back(std::move(c));
}

Lobby BoardTracker::Impl::build_lobby() const {
  Lobby lobby;
  const auto me = local_player();
  for (const auto& [pid, heroes] : lobby_heroes) {
    // The latest hero of the player that is still in the game.
    const Entity* hero = nullptr;
    std::uint32_t hero_id = 0;
    for (auto it = heroes.rbegin(); it != heroes.rend(); ++it) {
      const Entity* e = find(*it);
      if (!e || !e->is(Tag::player_id, pid)) continue;
      if (e->is(Tag::zone, word(Word::removedfromgame)) || e->is(Tag::zone, word(Word::graveyard))) continue;
      hero = e;
      hero_id = *it;
      break;
    }
    if (!hero) continue;
    const HeroStats s = hero_stats(hero_id);
    LobbyPlayer p;
    p.player_id = pid;
    p.hero = s.card_id;
    p.health = s.health;
    p.armor = s.armor;
    p.tier = s.tier;
    if (const std::int64_t place = hero->get(Tag::player_leaderboard_place); place > 0) {
      p.place = static_cast<std::uint32_t>(std::min<std::int64_t>(place, 1 << 16));
    }
    p.dead = s.health <= 0 && hero->has(Tag::health);
    p.triples = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hero->get(Tag::player_triples), 0, 1 << 16));
    if (duos && hero->has(Tag::bacon_duo_team_id)) {
      p.team = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hero->get(Tag::bacon_duo_team_id), 0, 1 << 16));
    }
    lobby.players.push_back(std::move(p));
  }
  std::sort(lobby.players.begin(), lobby.players.end(),
            [](const LobbyPlayer& a, const LobbyPlayer& b) { return a.player_id < b.player_id; });
  if (me) {
    if (const PlayerEntity* mine = player_with_id(*me)) {
      if (const Entity* e = find(mine->entity); e && e->get(Tag::next_opponent_player_id) > 0) {
        lobby.next_opponent =
            static_cast<std::uint32_t>(std::min<std::int64_t>(e->get(Tag::next_opponent_player_id), 1 << 16));
      }
    }
  }
  return lobby;
}

BoardTracker::BoardTracker() : impl_(std::make_unique<Impl>()) {}
BoardTracker::BoardTracker(BoardTracker&&) noexcept = default;
BoardTracker& BoardTracker::operator=(BoardTracker&&) noexcept = default;
BoardTracker::~BoardTracker() = default;

void BoardTracker::new_game() {
  impl_->reset_entities();
  impl_->names.clear();
  impl_->picked_hero.reset();
  impl_->duos = false;
}

void BoardTracker::game_type(std::string_view type) { impl_->duos = type.starts_with("GT_BATTLEGROUNDS_DUO"); }

void BoardTracker::player_name(std::uint32_t player_id, std::string_view name) {
  impl_->names.emplace_back(std::string(name), player_id);
}

void BoardTracker::hero_chosen(std::uint32_t entity_id) {
  impl_->picked_hero = entity_id;
  impl_->local.reset();
  impl_->lobby_dirty = true;
}

bool BoardTracker::feed_line(std::string_view line) {
  const std::string_view text = board::power_task_text(line);
  if (text.data() == nullptr) return false;
  impl_->feed(text);
  return true;
}

void BoardTracker::feed_power(std::string_view text) { impl_->feed(text); }

void BoardTracker::end_batch() {
  if (!impl_->lobby_dirty) return;
  impl_->lobby_dirty = false;
  Lobby lobby = impl_->build_lobby();
  if (lobby.players.empty() || (impl_->last_lobby && *impl_->last_lobby == lobby)) return;
  impl_->last_lobby = lobby;
  impl_->out.emplace_back(std::move(lobby));
}

std::vector<Event> BoardTracker::take_events() { return std::exchange(impl_->out, {}); }
bool BoardTracker::has_events() const { return !impl_->out.empty(); }

bool BoardTracker::has_entity(std::uint32_t id) const { return impl_->find(id) != nullptr; }

std::string_view BoardTracker::card_id(std::uint32_t id) const {
  const Entity* e = impl_->find(id);
  return e ? impl_->card_id(*e) : std::string_view{};
}

std::optional<std::string> BoardTracker::tag(std::uint32_t id, std::string_view name) const {
  const Entity* e = impl_->find(id);
  if (!e) return std::nullopt;
  std::uint32_t key = 0;
  const int s = impl_->tags.slot(name, key);
  std::optional<std::int64_t> v;
  if (s >= 0) {
    if (e->has(static_cast<Tag>(s))) v = e->get(static_cast<Tag>(s));
  } else {
    for (const auto& o : e->other) {
      if (o.key == key) v = e->value(o.value, key);
    }
  }
  if (!v) return std::nullopt;
  if (const std::string_view w = impl_->tags.word_text(*v); !w.empty()) return std::string(w);
  return std::to_string(*v);
}

std::optional<std::uint32_t> BoardTracker::game_entity() const {
  return impl_->game_entity ? std::optional<std::uint32_t>(impl_->game_entity) : std::nullopt;
}
std::optional<std::uint32_t> BoardTracker::local_player() const { return impl_->local_player(); }
std::optional<std::uint32_t> BoardTracker::player_entity_named(std::string_view name) const {
  return impl_->named(name);
}
std::size_t BoardTracker::open_blocks() const { return impl_->blocks.size(); }
Lobby BoardTracker::lobby() const { return impl_->build_lobby(); }

}  // namespace kvn_parser
