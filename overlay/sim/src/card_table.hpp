// What each minion does in a fight, by card id. Fight code works on indices into the table.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvn_sim {

enum Race : std::uint16_t {
  kBeast = 1 << 0,
  kDemon = 1 << 1,
  kDragon = 1 << 2,
  kElemental = 1 << 3,
  kMech = 1 << 4,
  kMurloc = 1 << 5,
  kNaga = 1 << 6,
  kPirate = 1 << 7,
  kQuilboar = 1 << 8,
  kUndead = 1 << 9,
  kAllRaces = (1 << 10) - 1,
};

enum Keyword : std::uint16_t {
  kTaunt = 1 << 0,
  kDivineShield = 1 << 1,
  kReborn = 1 << 2,
  kWindfury = 1 << 3,
  kMegaWindfury = 1 << 4,
  kVenomous = 1 << 5,
  kPoisonous = 1 << 6,
  kStealth = 1 << 7,
  kCleave = 1 << 8,
  kDeathrattle = 1 << 9,
};

// Golden copies do it twice (or with doubled numbers, or summon golden tokens).
enum class Ability : std::uint8_t {
  kUnmodeled,        // does something in a fight that is not played here
  kVanilla,          // nothing in a fight beyond its keywords
  kSummon,           // deathrattle: summon `count` `token`s
  kSummonAttacking,  // deathrattle: summon `count` `token`s that attack at once
  kSummonPerAttack,  // deathrattle: summon as many `token`s as its attack
  kBuffAllDr,        // deathrattle: friendly minions +atk/+hp
  kBuffRandomDr,     // deathrattle: a random friendly minion +atk/+hp
  kShieldRandomDr,   // deathrattle: a random friendly minion without one gets divine shield
  kGiveAttackDr,     // deathrattle: its attack to a random friendly minion
  kLeapfrogDr,       // deathrattle: a friendly `race` +atk/+hp and this deathrattle
  kDamageRandomDr,   // deathrattle: `atk` damage to a random enemy minion
  kDamageAllDr,      // deathrattle: `atk` damage to every minion
  kGiveHealthDr,     // deathrattle: its maximum health to another random friendly minion
  kFriendlyDies,     // whenever another friendly `race` dies: this gains +atk/+hp
  kSummonGain,       // after you summon a `race`: this gains +atk/+hp
  kSummonGive,       // whenever you summon a `race`: it gains +atk/+hp
  kAttacked,         // whenever this is attacked: this gains +atk/+hp
  kAttacks,          // whenever this attacks: this gains +atk/+hp
  kFriendlyAttacks,  // whenever a friendly `race` attacks: friendly minions +atk/+hp
  kDragonFire,       // start of combat: 1 damage per friendly Dragon to a random enemy minion
  kAuraAdjacent,     // adjacent minions have +atk/+hp
  kAuraRace,         // other friendly `race` minions have +atk/+hp
};

struct CardDef {
  std::string_view id;
  std::uint8_t tier;
  std::uint16_t races;
  std::int16_t attack, health;  // printed stats of the plain copy
  std::uint16_t keywords;       // printed keywords (for tokens and reborn)
  Ability ability;
  std::int8_t atk = 0, hp = 0;  // the ability's numbers for the plain copy
  std::uint16_t race = 0;       // the ability's tribe filter (0: any)
  std::int8_t count = 0;        // tokens summoned
  std::string_view token = {};
  std::string_view golden_of = {};  // old-style golden ids (TB_BaconUps_*): the plain card
};

inline constexpr std::uint16_t kUnknownCard = 0;  // index of the stand-in for unknown ids

struct CardLookup {
  std::uint16_t index = kUnknownCard;
  bool golden = false;  // the id itself names the golden copy
};

// The card for an id ("X_G" and old golden ids resolve to their plain card).
CardLookup find_card(std::string_view card_id);
const CardDef& card(std::uint16_t index);
std::uint16_t card_count();
// Index of a card's token, kUnknownCard when it has none.
std::uint16_t token_of(std::uint16_t index);

}  // namespace kvn_sim
