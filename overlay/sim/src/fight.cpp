// The rules of a Battlegrounds fight. Sides take turns; each attacks with its next minion
// from the left; damage is simultaneous; deaths resolve after each attack, deathrattles
// and reborn summoning at the dead minion's place.
#include "fight.hpp"

#include <algorithm>

namespace kvn_sim {
namespace {

constexpr int kMaxTurns = 256;  // a fight always ends long before; guards endless stalemates
// Capacity of the ring of minions waiting to attack at once. When it is full, a token is still
// summoned but gets no immediate attack.
constexpr int kQueueSize = 16;

// Multiplier for golden copies, used either to double an ability's numbers or to repeat the
// ability.
int times(const Unit& u) { return u.golden ? 2 : 1; }

// Holds the whole state of one fight. Minions shift places as others die or arrive, so anything
// that must outlast a death or a summon refers to them by uid, not by position.
class Fight {
 public:
  // The boards are copied, so one setup can be replayed many times. Numbering runs on across both
  // sides, which makes each uid unique in the fight.
  Fight(const FightSetup& setup, Rng& rng) : rng_(rng), cards_(&card(0)), cap_(setup.damage_cap) {
    for (int s = 0; s < 2; ++s) {
      b_[s] = setup.boards[s];
      tier_[s] = setup.tavern_tier[s];
      power_[s] = setup.hero_power[s];
      teammate_waiting_[s] = setup.teammate_waiting[s];
      for (int i = 0; i < b_[s].size; ++i) b_[s].units[i].uid = ++uid_;
    }
  }

  FightOutcome run() {
    // The larger board attacks first; equal sizes are decided by a random draw.
    int side = b_[0].size > b_[1].size ? 0 : b_[1].size > b_[0].size ? 1 : static_cast<int>(rng_.below(2));
    start_of_combat(side);
    for (int turn = 0; turn < kMaxTurns; ++turn) {
      if (b_[0].size == 0 || b_[1].size == 0) break;
      const bool can0 = can_attack(0), can1 = can_attack(1);
      if (!can0 && !can1) break;
      // A side with no attack passes its turn to the other. The flip after attack_turn then offers
      // the turn back to it.
      if (!(side == 0 ? can0 : can1)) side = 1 - side;
      attack_turn(side);
      side = 1 - side;
    }
    FightOutcome out;
    // Both boards empty, or both still standing because of a stalemate or the turn limit: the
    // outcome is returned with its defaults.
    if ((b_[0].size == 0) == (b_[1].size == 0)) return out;
    out.winner = b_[0].size > 0 ? 0 : 1;
    // The loser's teammate still has to fight, so the win is reported without damage.
    if (teammate_waiting_[1 - out.winner]) return out;
    const Board& w = b_[out.winner];
    // Tavern tier plus the tiers of the survivors: tier 3 with minions of tiers 2 and 4 gives 9,
    // or 5 under a cap of 5. A cap of 0 or less means no cap.
    int damage = tier_[out.winner];
    for (int i = 0; i < w.size; ++i) damage += w.units[i].tier;
    out.damage = cap_ > 0 ? std::min(damage, cap_) : damage;
    return out;
  }

 private:
  // Poison kills whatever health is left, so health alone must not be used to test for death.
  static bool alive(const Unit& u) { return u.health > 0 && !u.poisoned; }

  bool can_attack(int s) const {
    for (int i = 0; i < b_[s].size; ++i)
      if (b_[s].units[i].attack > 0) return true;
    return false;
  }

  int find(int s, std::uint32_t uid) const {
    for (int i = 0; i < b_[s].size; ++i)
      if (b_[s].units[i].uid == uid) return i;
    return -1;
  }

  // Current and maximum health move together, so a damaged minion stays just as damaged.
  static void buff(Unit& u, int attack, int health) {
    u.attack += attack;
    u.health += health;
    u.max_health += health;
  }

  // --- Summoning ------------------------------------------------------------------------------

  void insert(int s, int pos, const Unit& u) {
    Board& b = b_[s];
    for (int i = b.size; i > pos; --i) b.units[i] = b.units[i - 1];
    b.units[pos] = u;
    ++b.size;
    // Keeps the attack order on the same minion: with next at 2, an insert at 1 moves it to 3. A
    // minion inserted exactly at next becomes the next candidate to attack.
    if (pos < b.next) ++b.next;
  }

  // Returns whether there was room.
  bool summon(int s, int pos, std::uint16_t card_index, bool golden, Unit* proto = nullptr) {
    Board& b = b_[s];
    if (b.size >= kBoardSize) return false;
    // With a proto, its stats are used as they are and card_index and golden are ignored; reborn
    // relies on this.
    Unit u = proto ? *proto : make_unit(card_index, golden);
    u.uid = ++uid_;
    if (power_[s] == HeroPower::kTinker && (u.races & kMech)) u.attack += 3;
    // The newcomer is not on the board yet, so it cannot trigger its own summon ability. Aura
    // bonuses are not added here; update_auras does that at the end of the death round.
    for (int i = 0; i < b.size; ++i) {
      Unit& other = b.units[i];
      const CardDef& def = cards_[other.card];
      if ((u.races & def.race) == 0) continue;
      if (def.ability == Ability::kSummonGain) buff(other, def.atk * times(other), def.hp * times(other));
      if (def.ability == Ability::kSummonGive) buff(u, def.atk * times(other), def.hp * times(other));
    }
    insert(s, std::min(pos, b.size), u);
    return true;
  }

  // --- Damage -----------------------------------------------------------------------------------

  // Returns whether the damage got through (not stopped by a divine shield).
  static bool deal(Unit& u, int amount, bool poison) {
    // Zero damage leaves a divine shield intact.
    if (amount <= 0) return false;
    if (u.keywords & kDivineShield) {
      // The shield absorbs the whole hit, however large, and the poison with it.
      u.keywords &= ~kDivineShield;
      return false;
    }
    u.health -= amount;
    if (poison) u.poisoned = true;
    return true;
  }

  int random_index(int s) { return static_cast<int>(rng_.below(static_cast<std::uint32_t>(b_[s].size))); }

  // Taunts count only when not stealthed. If all minions are stealthed, one is chosen anyway so
  // that the attack has a target. The board must not be empty.
  int pick_target(int s) {
    const Board& b = b_[s];
    int taunts[kBoardSize], visible[kBoardSize];
    int nt = 0, nv = 0;
    for (int i = 0; i < b.size; ++i) {
      const Unit& u = b.units[i];
      if (u.keywords & kStealth) continue;
      visible[nv++] = i;
      if (u.keywords & kTaunt) taunts[nt++] = i;
    }
    if (nt > 0) return taunts[rng_.below(static_cast<std::uint32_t>(nt))];
    if (nv > 0) return visible[rng_.below(static_cast<std::uint32_t>(nv))];
    return random_index(s);
  }

  // --- Attacks ----------------------------------------------------------------------------------

  void attack_turn(int s) {
    Board& b = b_[s];
    int i = -1;
    for (int k = 0; k < b.size && i < 0; ++k) {
      // next may equal the board size, and the modulo wraps it: with four minions and next at 3
      // the order tried is 3, 0, 1, 2. Minions without attack are skipped.
      const int j = (b.next + k) % b.size;
      if (b.units[j].attack > 0) i = j;
    }
    if (i < 0) return;
    // Set before the attack, so that insert and resolve_deaths can correct it as minions come and
    // go.
    b.next = i + 1;
    const std::uint32_t uid = b.units[i].uid;
    const std::uint16_t kw = b.units[i].keywords;
    const int swings = (kw & kMegaWindfury) ? 4 : (kw & kWindfury) ? 2 : 1;
    for (int k = 0; k < swings; ++k) {
      // The attacker is looked up again before each swing, since it may have died or moved. A
      // reborn copy has a new uid and does not inherit the remaining swings.
      if (find(s, uid) < 0 || b_[1 - s].size == 0) break;
      strike(s, uid);
    }
  }

  // One attack and whatever it sets off, including minions that attack at once.
  void strike(int s, std::uint32_t uid) {
    // Queued attackers strike before the next windfury swing, and their own attacks may queue
    // more.
    attack(s, uid);
    while (queue_size_ > 0) strike_queued();
  }

  // The pointers a and t stay valid because nothing enters or leaves either board until
  // resolve_deaths, which must therefore remain the last step.
  void attack(int as, std::uint32_t uid) {
    const int ds = 1 - as;
    int ai = find(as, uid);
    if (ai < 0 || b_[ds].size == 0) return;
    Board& atk_board = b_[as];
    Unit* a = &atk_board.units[ai];
    a->keywords &= ~kStealth;
    if (cards_[a->card].ability == Ability::kAttacks)
      buff(*a, cards_[a->card].atk * times(*a), cards_[a->card].hp * times(*a));
    // Runs before damage is read, so the bonus counts in this attack. The attacker can set off its
    // own ability, and the buff reaches the whole board.
    for (int i = 0; i < atk_board.size; ++i) {
      const Unit& u = atk_board.units[i];
      const CardDef& def = cards_[u.card];
      if (def.ability != Ability::kFriendlyAttacks || (a->races & def.race) == 0) continue;
      for (int j = 0; j < atk_board.size; ++j) buff(atk_board.units[j], def.atk * times(u), def.hp * times(u));
    }
    const int ti = pick_target(ds);
    Unit* t = &b_[ds].units[ti];
    if (cards_[t->card].ability == Ability::kAttacked)
      buff(*t, cards_[t->card].atk * times(*t), cards_[t->card].hp * times(*t));

    // Both values are taken after the attack triggers and before either hit, which makes the
    // damage simultaneous.
    const int a_damage = a->attack, t_damage = t->attack;
    const bool a_poison = a->keywords & (kPoisonous | kVenomous);
    const bool t_poison = t->keywords & (kPoisonous | kVenomous);
    bool a_hit = deal(*t, a_damage, a_poison);
    // Neighbours take the attacker's full damage, but only the main target strikes back.
    if (a->keywords & kCleave) {
      if (ti > 0) a_hit |= deal(b_[ds].units[ti - 1], a_damage, a_poison);
      if (ti + 1 < b_[ds].size) a_hit |= deal(b_[ds].units[ti + 1], a_damage, a_poison);
    }
    const bool t_hit = deal(*a, t_damage, t_poison);
    // Venomous is used up once a hit gets past a shield; poisonous stays.
    if (a_hit && a_poison) a->keywords &= ~kVenomous;
    if (t_hit && t_poison) t->keywords &= ~kVenomous;
    // The attacker gains 1 attack per minion it killed, up to 3 with cleave. Without cleave only
    // the target counts, since a neighbour was not hit.
    if (power_[as] == HeroPower::kGloryOfCombat) {
      for (int i = std::max(0, ti - 1); i <= std::min(b_[ds].size - 1, ti + 1); ++i)
        if ((i == ti || (a->keywords & kCleave)) && !alive(b_[ds].units[i])) a->attack += 1;
    }
    if (power_[ds] == HeroPower::kGloryOfCombat && !alive(*a)) t->attack += 1;
    resolve_deaths(as);
  }

  // --- Deaths -----------------------------------------------------------------------------------

  struct Dead {
    Unit unit;
    int pos;  // where it stood among the survivors
  };
  struct Pending {
    int side;
    std::uint32_t uid;
  };

  // Works in rounds: remove all the dead, run deathrattles, then reborn, then refresh auras.
  // Minions killed by a deathrattle are collected in the next round, and the loop ends when a
  // round finds no dead. The side passed as first goes first in each step.
  void resolve_deaths(int first) {
    for (int round = 0; round < kMaxTurns; ++round) {
      Dead dead[2][kBoardSize];
      int nd[2] = {0, 0};
      for (int s = 0; s < 2; ++s) {
        Board& b = b_[s];
        // Survivors are packed to the left, and each dead minion records how many survivors stood
        // before it. For A, dead B, C, dead D the positions of B and D are 1 and 2. If next was 3,
        // it becomes 2, for A and C.
        int kept = 0, next = 0;
        for (int i = 0; i < b.size; ++i) {
          if (alive(b.units[i])) {
            if (i < b.next) ++next;
            if (kept != i) b.units[kept] = b.units[i];
            ++kept;
          } else {
            dead[s][nd[s]++] = Dead{b.units[i], kept};
          }
        }
        b.size = kept;
        b.next = next;
      }
      if (nd[0] + nd[1] == 0) return;
      for (int k = 0; k < 2; ++k) {
        const int s = k == 0 ? first : 1 - first;
        for (int d = 0; d < nd[s]; ++d) {
          // The dead have already left the board, so minions dying together do not gain from each
          // other's deaths.
          friendly_died(s, dead[s][d].unit);
          const int added = deathrattle(s, dead[s][d]);
          // Tokens push later graves to the right. The minion's own position stays, so its reborn
          // copy lands to the left of its tokens.
          for (int e = d + 1; e < nd[s]; ++e) dead[s][e].pos += added;
        }
      }
      // Reborn waits for the deathrattles of both sides, so tokens claim free places first and a
      // full board can block the return.
      for (int k = 0; k < 2; ++k) {
        const int s = k == 0 ? first : 1 - first;
        for (int d = 0; d < nd[s]; ++d) {
          const Unit& u = dead[s][d].unit;
          if (!(u.keywords & kReborn)) continue;
          // The copy restarts from the printed card, without buffs or a received leap, at 1
          // health. Only the tier is carried over from the dead minion.
          Unit back = make_unit(u.card, u.golden);
          back.keywords &= ~kReborn;
          back.health = back.max_health = 1;
          back.tier = u.tier;
          if (summon(s, dead[s][d].pos, u.card, u.golden, &back))
            for (int e = d + 1; e < nd[s]; ++e) ++dead[s][e].pos;
        }
      }
      // Done last because sources may have died or arrived in this round.
      update_auras(0);
      update_auras(1);
    }
  }

  void friendly_died(int s, const Unit& died) {
    Board& b = b_[s];
    for (int i = 0; i < b.size; ++i) {
      Unit& u = b.units[i];
      const CardDef& def = cards_[u.card];
      if (def.ability == Ability::kFriendlyDies && (died.races & def.race))
        buff(u, def.atk * times(u), def.hp * times(u));
    }
  }

  // Gives -1 when nobody fits, so callers must check before indexing. With races at 0 any tribe
  // fits.
  int random_friend(int s, std::uint16_t races = 0, bool without_shield = false) {
    const Board& b = b_[s];
    int pick[kBoardSize], n = 0;
    for (int i = 0; i < b.size; ++i) {
      const Unit& u = b.units[i];
      if (races && !(u.races & races)) continue;
      if (without_shield && (u.keywords & kDivineShield)) continue;
      pick[n++] = i;
    }
    return n == 0 ? -1 : pick[rng_.below(static_cast<std::uint32_t>(n))];
  }

  // Returns how many minions it summoned.
  int deathrattle(int s, const Dead& d) {
    const Unit& u = d.unit;
    const CardDef& def = cards_[u.card];
    const int n = times(u);
    int added = 0;
    // The count is not doubled for a golden minion; its tokens are golden instead. Adding to the
    // position keeps tokens in order from left to right, and a full board ends the loop.
    auto summon_tokens = [&](int count, bool attack_at_once) {
      const std::uint16_t token = token_of(u.card);
      for (int k = 0; k < count; ++k) {
        if (!summon(s, d.pos + added, token, u.golden)) break;
        if (attack_at_once && queue_size_ < kQueueSize) {
          // uid_ still holds the number summon has just given to this token.
          queue_[(queue_head_ + queue_size_) % kQueueSize] = Pending{s, uid_};
          ++queue_size_;
        }
        ++added;
      }
    };
    switch (def.ability) {
      case Ability::kSummon: summon_tokens(def.count, false); break;
      case Ability::kSummonAttacking: summon_tokens(def.count, true); break;
      case Ability::kSummonPerAttack: summon_tokens(std::max(0, u.attack), false); break;
      case Ability::kBuffAllDr:
        for (int i = 0; i < b_[s].size; ++i) buff(b_[s].units[i], def.atk * n, def.hp * n);
        break;
      case Ability::kBuffRandomDr:
        // Each repeat draws again, so a golden copy may buff the same minion twice or two
        // different ones.
        for (int k = 0; k < n; ++k)
          if (const int i = random_friend(s); i >= 0) buff(b_[s].units[i], def.atk, def.hp);
        break;
      case Ability::kShieldRandomDr:
        // A minion shielded by the first repeat no longer qualifies for the second.
        for (int k = 0; k < n; ++k)
          if (const int i = random_friend(s, 0, true); i >= 0) b_[s].units[i].keywords |= kDivineShield;
        break;
      case Ability::kGiveAttackDr:
        for (int k = 0; k < n; ++k)
          if (const int i = random_friend(s); i >= 0) b_[s].units[i].attack += u.attack;
        break;
      case Ability::kDamageRandomDr:
        for (int k = 0; k < n && b_[1 - s].size > 0; ++k) deal(b_[1 - s].units[random_index(1 - s)], def.atk, false);
        break;
      case Ability::kDamageAllDr:
        // Golden copies deal separate hits rather than one doubled hit: the first can remove a
        // divine shield and the second then hurts the minion.
        for (int k = 0; k < n; ++k)
          for (int side = 0; side < 2; ++side)
            for (int i = 0; i < b_[side].size; ++i) deal(b_[side].units[i], def.atk, false);
        break;
      case Ability::kGiveHealthDr:
        for (int k = 0; k < n; ++k)
          if (const int i = random_friend(s); i >= 0) buff(b_[s].units[i], 0, std::max(1, u.max_health));
        break;
      default: break;
    }
    // The leap travels in the unit and not in the card, so a Beast with another ability can carry
    // it. A leap of 1 gives +1/+1 and adds 1 to the receiver's leap; one that already had 1 passes
    // on 2.
    if (u.leap > 0) {
      if (const int i = random_friend(s, kBeast); i >= 0) {
        buff(b_[s].units[i], u.leap, u.leap);
        b_[s].units[i].leap = static_cast<std::int16_t>(b_[s].units[i].leap + u.leap);
      }
    }
    return added;
  }

  // --- Start of combat ------------------------------------------------------------------------

  void start_of_combat(int first) {
    for (int k = 0; k < 2; ++k) {
      const int s = k == 0 ? first : 1 - first;
      if (power_[s] == HeroPower::kSwattingInsects && b_[s].size > 0)
        b_[s].units[0].keywords |= kWindfury | kDivineShield | kTaunt;
      for (int i = 0; i < b_[s].size; ++i) {
        const Unit& u = b_[s].units[i];
        if (cards_[u.card].ability != Ability::kDragonFire) continue;
        int dragons = 0;
        // The shooter counts itself if it is a Dragon. With three Dragons each shot deals 3, and a
        // golden copy fires two such shots at separately drawn targets.
        for (int j = 0; j < b_[s].size; ++j) dragons += (b_[s].units[j].races & kDragon) ? 1 : 0;
        for (int r = 0; r < times(u) && b_[1 - s].size > 0; ++r) {
          Board& enemy = b_[1 - s];
          int living[kBoardSize], nl = 0;
          // Deaths are resolved only after both sides have fired, so minions already killed must
          // be filtered out here.
          for (int j = 0; j < enemy.size; ++j)
            if (alive(enemy.units[j])) living[nl++] = j;
          if (nl == 0) break;
          deal(enemy.units[living[rng_.below(static_cast<std::uint32_t>(nl))]], dragons, false);
        }
      }
    }
    resolve_deaths(first);
    while (queue_size_ > 0) strike_queued();
  }

  void strike_queued() {
    // Taken off the queue before attacking, because the attack can queue new entries. A minion
    // that has died meanwhile is dropped.
    const Pending p = queue_[queue_head_];
    queue_head_ = (queue_head_ + 1) % kQueueSize;
    --queue_size_;
    if (find(p.side, p.uid) >= 0 && b_[1 - p.side].size > 0) attack(p.side, p.uid);
  }

  // --- Auras ------------------------------------------------------------------------------------

  void update_auras(int s) {
    Board& b = b_[s];
    std::int16_t add_attack[kBoardSize] = {}, add_health[kBoardSize] = {};
    bool any = false;
    // Recorded bonuses matter even when no source is left; without this check the bonus of a dead
    // source would stay.
    for (int i = 0; i < b.size; ++i) any |= b.units[i].aura_attack != 0 || b.units[i].aura_health != 0;
    if (!aura_bonuses(b, add_attack, add_health) && !any) return;
    for (int i = 0; i < b.size; ++i) {
      Unit& u = b.units[i];
      // Only the difference from the recorded bonus is applied: a recorded 2 and a new total of 1
      // lower the attack by 1.
      u.attack += add_attack[i] - u.aura_attack;
      const int dh = add_health[i] - u.aura_health;
      u.max_health += dh;
      // Gained aura health heals by the same amount, while lost health only lowers the maximum and
      // clamps: 3 of 5 losing 2 stays at 3 of 3.
      u.health = dh > 0 ? u.health + dh : std::min(u.health, u.max_health);
      u.aura_attack = add_attack[i];
      u.aura_health = add_health[i];
    }
  }

 public:
  // What the board's auras give each minion; returns whether there is any aura at all.
  static bool aura_bonuses(const Board& b, std::int16_t* add_attack, std::int16_t* add_health) {
    // Sums are added to what the arrays hold, so callers must pass them zeroed. A source with
    // nobody to boost still makes the result true.
    bool any = false;
    for (int i = 0; i < b.size; ++i) {
      const Unit& src = b.units[i];
      const CardDef& def = card(src.card);
      if (def.ability == Ability::kAuraAdjacent) {
        any = true;
        for (int j : {i - 1, i + 1}) {
          if (j < 0 || j >= b.size) continue;
          add_attack[j] = static_cast<std::int16_t>(add_attack[j] + def.atk * times(src));
          add_health[j] = static_cast<std::int16_t>(add_health[j] + def.hp * times(src));
        }
      } else if (def.ability == Ability::kAuraRace) {
        any = true;
        for (int j = 0; j < b.size; ++j) {
          if (j == i || !(b.units[j].races & def.race)) continue;
          add_attack[j] = static_cast<std::int16_t>(add_attack[j] + def.atk * times(src));
          add_health[j] = static_cast<std::int16_t>(add_health[j] + def.hp * times(src));
        }
      }
    }
    return any;
  }

 private:
  Board b_[2];
  Rng& rng_;
  const CardDef* cards_;  // the card table, indexed by Unit::card
  int tier_[2] = {1, 1};
  HeroPower power_[2] = {HeroPower::kNone, HeroPower::kNone};
  bool teammate_waiting_[2] = {false, false};
  int cap_ = 0;
  std::uint32_t uid_ = 0;
  Pending queue_[kQueueSize]{};
  // Head is the oldest entry, and new ones go to head plus size, wrapped: with head 15 and one
  // entry waiting, the next goes into slot 0.
  int queue_head_ = 0, queue_size_ = 0;
};

}  // namespace

// Golden doubles printed attack and health but not tier. The uid and the recorded aura bonuses
// start at zero; summon assigns the uid, and update_auras adds the bonuses.
Unit make_unit(std::uint16_t index, bool golden) {
  const CardDef& def = card(index);
  Unit u{};
  u.card = index;
  u.golden = golden;
  u.attack = def.attack * (golden ? 2 : 1);
  u.health = u.max_health = def.health * (golden ? 2 : 1);
  u.keywords = def.keywords;
  u.races = def.races;
  u.tier = def.tier;
  if (def.ability == Ability::kLeapfrogDr) u.leap = static_cast<std::int16_t>(def.atk * (golden ? 2 : 1));
  return u;
}

// For boards whose stats already include their auras: it records the bonuses without changing the
// stats. Skipping it before a fight would make the first update_auras add them a second time.
void note_auras(Board& board) {
  std::int16_t add_attack[kBoardSize] = {}, add_health[kBoardSize] = {};
  Fight::aura_bonuses(board, add_attack, add_health);
  for (int i = 0; i < board.size; ++i) {
    board.units[i].aura_attack = add_attack[i];
    board.units[i].aura_health = add_health[i];
  }
}

// The setup stays unchanged while the caller's rng advances, so repeated calls play different
// fights from the same position.
FightOutcome play_fight(const FightSetup& setup, Rng& rng) {
  Fight fight(setup, rng);
  return fight.run();
}

}  // namespace kvn_sim
