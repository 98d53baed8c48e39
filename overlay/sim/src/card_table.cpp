// The table of minions: tier, tribe, printed stats and what they do once the fight starts.
// Written from the cards as the game plays them and checked against the fights of the
// corpus logs (their TECH_LEVEL, CARDRACE and trigger tags, and what each fight shows).
#include "card_table.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvn_sim {
namespace {

using A = Ability;
constexpr std::uint16_t kNone = 0;

constexpr CardDef kCards[] = {
    // Index 0: any id the table does not know; played as its keywords say.
    {"", 1, kNone, 0, 0, 0, A::kUnmodeled},

    // --- Minions with nothing to do in a fight (battlecries, shop and turn-end effects).
    {"BGS_004", 1, kDemon, 1, 3, 0, A::kVanilla},               // Wrath Weaver
    {"BG20_301", 1, kQuilboar, 1, 2, 0, A::kVanilla},           // Sun-Bacon Relaxer
    {"BG20_100", 1, kQuilboar, 3, 1, 0, A::kVanilla},           // Razorfen Geomancer
    {"CFM_315", 1, kBeast, 1, 1, 0, A::kVanilla},               // Alleycat
    {"CFM_315t", 1, kBeast, 1, 1, 0, A::kVanilla},              // Tabbycat
    {"BGS_115", 1, kElemental, 2, 2, 0, A::kVanilla},           // Sellemental
    {"BGS_115t", 1, kElemental, 2, 2, 0, A::kVanilla},          // Water Droplet
    {"BG26_135", 1, kPirate, 3, 1, 0, A::kVanilla},             // Southsea Busker
    {"BG24_009", 1, kDemon, 1, 1, 0, A::kVanilla},              // Picky Eater
    {"CS2_065", 1, kDemon, 1, 3, kTaunt, A::kVanilla},          // Voidwalker
    {"BG_ULD_217", 1, kMech, 1, 2, kReborn, A::kVanilla},       // Micro Mummy
    {"BG_GVG_085", 1, kMech, 1, 2, kTaunt | kDivineShield, A::kVanilla},  // Annoy-o-Tron
    {"GVG_085", 1, kMech, 1, 2, kTaunt | kDivineShield, A::kVanilla},     // Annoy-o-Tron
    {"BGS_039", 1, kDragon, 2, 3, kTaunt, A::kVanilla},         // Dragonspawn Lieutenant
    {"BGS_027", 1, kMech, 1, 2, 0, A::kVanilla},                // Micro Machine
    {"TB_BaconUps_094", 1, kMech, 1, 2, 0, A::kVanilla, 0, 0, 0, 0, {}, "BGS_027"},
    {"BGS_028", 2, kMech, 1, 1, 0, A::kVanilla},                // Pogo-Hopper
    {"TB_BaconUps_077", 2, kMech, 1, 1, 0, A::kVanilla, 0, 0, 0, 0, {}, "BGS_028"},
    {"BG32_236", 1, kPirate, 1, 1, kDivineShield, A::kVanilla}, // Aureate Laureate
    {"BG25_045", 1, kQuilboar, 4, 2, 0, A::kVanilla},           // Thorncaptain
    {"BG21_022", 1, kMech, 2, 1, kDivineShield, A::kVanilla},   // Pupbot
    {"TB_BaconShop_HP_033t", 1, kAllRaces, 1, 1, 0, A::kVanilla},  // Amalgam
    {"EX1_506", 1, kMurloc, 2, 1, 0, A::kVanilla},              // Murloc Tidehunter
    {"EX1_506a", 1, kMurloc, 1, 1, 0, A::kVanilla},             // Murloc Scout
    {"GVG_048", 2, kMech, 3, 3, 0, A::kVanilla},                // Metaltooth Leaper
    {"BG_GVG_048", 2, kMech, 3, 3, 0, A::kVanilla},             // Metaltooth Leaper
    {"BGS_127", 1, kElemental, 3, 3, 0, A::kVanilla},           // Molten Rock
    {"BGS_055", 1, kPirate, 2, 2, 0, A::kVanilla},              // Deck Swabbie
    {"BGS_049", 2, kPirate, 3, 3, 0, A::kVanilla},              // Freedealing Gambler
    {"BGS_001", 2, kDemon, 2, 4, 0, A::kVanilla},               // Nathrezim Overseer
    {"BG31_815", 1, kElemental, 3, 2, 0, A::kVanilla},
    {"BG30_756", 2, kMurloc, 2, 2, 0, A::kVanilla},
    {"BG32_331", 2, kMurloc, 2, 1, 0, A::kVanilla},
    {"BG29_100t4", 2, kMech, 4, 3, kWindfury, A::kVanilla},     // Zilliax module
    {"BG23_357", 2, kDemon, 3, 2, 0, A::kVanilla},              // Mind Muck
    {"BG23_352", 1, kNone, 2, 2, 0, A::kVanilla},               // Tavern Tipper
    {"BG23_004", 1, kNaga, 2, 2, 0, A::kVanilla},               // Deep-Sea Angler
    {"BG21_027", 1, kDragon, 1, 4, 0, A::kVanilla},             // Evolving Chromawing
    {"BG26_529", 1, kDragon, 1, 1, 0, A::kVanilla},             // its trigger is an Upbeat (shop)
    {"UNG_073", 1, kMurloc, 2, 3, 0, A::kVanilla},              // Rockpool Hunter
    {"BGS_020", 1, kDemon, 2, 4, kTaunt, A::kVanilla},          // Vulgar Homunculus
    {"CFM_610", 3, kNone, 5, 4, 0, A::kVanilla},                // Crystalweaver
    {"EX1_103", 3, kMurloc, 2, 3, 0, A::kVanilla},              // Coldlight Seer
    {"BG_CFM_315", 1, kBeast, 1, 1, 0, A::kVanilla},            // Alleycat
    {"BG_CFM_315t", 1, kBeast, 1, 1, 0, A::kVanilla},           // Tabbycat
    {"BG_UNG_073", 1, kMurloc, 2, 3, 0, A::kVanilla},           // Rockpool Hunter
    {"BG25_001", 1, kUndead, 2, 1, kTaunt | kReborn, A::kVanilla},  // Risen Rider
    {"BGS_082", 2, kNone, 2, 2, 0, A::kVanilla},                // Menagerie Mug
    {"BGS_116", 1, kElemental, 1, 4, 0, A::kVanilla},           // Refreshing Anomaly
    {"BG31_149", 1, kMurloc, 2, 3, 0, A::kVanilla},
    {"BG31_330", 1, kNaga, 2, 1, 0, A::kVanilla},
    {"BG25_011", 2, kUndead, 1, 4, 0, A::kVanilla},
    {"BGDUO_104", 2, kNone, 3, 4, 0, A::kVanilla},              // Friendly Saloonkeeper
    {"BG23_002", 2, kNaga, 4, 3, 0, A::kVanilla},               // Shell Collector
    {"BG23_000", 1, kNaga, 1, 3, 0, A::kVanilla},               // Mini-Myrmidon
    {"BG23_001", 2, kNaga, 5, 2, 0, A::kVanilla},               // Snail Cavalry
    {"BG23_009", 2, kNaga, 2, 5, 0, A::kVanilla},               // Lava Lurker
    {"BG21_008", 2, kMurloc, 3, 2, 0, A::kVanilla},             // Saltscale Honcho
    {"BG24_715", 2, kNone, 1, 1, 0, A::kVanilla},               // Patient Scout
    {"BG26_146", 1, kMech, 2, 2, 0, A::kVanilla},
    {"BG31_320", 2, kQuilboar, 2, 2, 0, A::kVanilla},
    {"BG20_101", 2, kQuilboar, 2, 4, 0, A::kVanilla},           // Roadboar (its frenzy gives a gem)
    {"ICC_038", 1, kNone, 1, 1, kTaunt | kDivineShield, A::kVanilla},  // Righteous Protector
    {"LOOT_013", 1, kDemon, 2, 4, kTaunt, A::kVanilla},         // Vulgar Homunculus
    {"BGS_075", 2, kBeast, 4, 2, 0, A::kVanilla},               // Rabid Saurolisk
    {"BG_BOT_911", 3, kMech, 2, 4, kTaunt | kDivineShield, A::kVanilla},  // Annoy-o-Module

    // --- Tokens.
    {"BG19_010t", 1, kBeast, 2, 3, kTaunt, A::kVanilla},        // Turtle
    {"BG_BOT_312t", 1, kMech, 1, 1, 0, A::kVanilla},            // Microbot
    {"BOT_312t", 1, kMech, 1, 1, 0, A::kVanilla},               // Microbot
    {"BG28_603t", 1, kBeast, 2, 2, 0, A::kVanilla},             // Beetle
    {"BG34_630t", 1, kDragon, 3, 3, 0, A::kVanilla},
    {"BGS_061t", 1, kPirate, 1, 1, 0, A::kVanilla},             // Sky Pirate
    {"BG21_029t", 1, kDemon, 1, 1, 0, A::kVanilla},             // Imp
    {"BG27_004t2", 1, kBeast, 3, 2, 0, A::kVanilla},
    {"skele21", 1, kMech, 2, 1, 0, A::kVanilla},                // Damaged Golem
    {"BOT_445t", 1, kMech, 1, 1, 0, A::kVanilla},               // Jo-E Bot
    {"CFM_316t", 1, kBeast, 1, 1, 0, A::kVanilla},              // Rat
    {"OG_216a", 1, kBeast, 1, 1, 0, A::kVanilla},               // Spider
    {"EX1_534t", 1, kBeast, 2, 2, 0, A::kVanilla},              // Hyena
    {"BRM_006t", 1, kDemon, 1, 1, 0, A::kVanilla},              // Imp
    {"BG28_300t", 1, kUndead, 1, 1, 0, A::kVanilla},            // Skeleton
    {"BG26_800t", 1, kBeast, 0, 1, kTaunt, A::kVanilla},        // Cubling

    // --- Deathrattles.
    {"BG19_010", 2, kBeast, 3, 2, kDeathrattle, A::kSummon, 0, 0, 0, 1, "BG19_010t"},    // Sewer Rat
    {"BG29_611", 1, kMech, 1, 1, kDivineShield | kDeathrattle, A::kSummon, 0, 0, 0, 1, "BG_BOT_312t"},  // Cord Puller
    {"BG31_803", 1, kBeast, 1, 1, kTaunt | kDeathrattle, A::kSummon, 0, 0, 0, 1, "BG28_603t"},  // Buzzing Vermin
    {"BG34_630", 1, kDragon, 1, 1, kDeathrattle, A::kSummon, 0, 0, 0, 1, "BG34_630t"},   // Twilight Whelp
    {"BG21_029", 1, kDemon, 1, 1, kDeathrattle, A::kSummon, 0, 0, 0, 2, "BG21_029t"},    // Icky Imp
    {"EX1_556", 2, kMech, 2, 3, kDeathrattle, A::kSummon, 0, 0, 0, 1, "skele21"},        // Harvest Golem
    {"BOT_445", 1, kMech, 1, 1, kDeathrattle, A::kSummon, 0, 0, 0, 1, "BOT_445t"},       // Mecharoo
    {"BOT_312", 3, kMech, 3, 1, kDeathrattle, A::kSummon, 0, 0, 0, 3, "BOT_312t"},       // Replicating Menace
    {"OG_216", 3, kBeast, 3, 3, kDeathrattle, A::kSummon, 0, 0, 0, 2, "OG_216a"},        // Infested Wolf
    {"EX1_534", 4, kBeast, 6, 5, kDeathrattle, A::kSummon, 0, 0, 0, 2, "EX1_534t"},      // Savannah Highmane
    {"BGS_014", 1, kDemon, 2, 2, kTaunt | kDeathrattle, A::kSummon, 0, 0, 0, 1, "BRM_006t"},  // Imprisoner
    {"BGS_061", 1, kPirate, 2, 1, kDeathrattle, A::kSummonAttacking, 0, 0, 0, 1, "BGS_061t"},  // Scallywag
    {"BG26_800", 1, kBeast, 4, 1, kDeathrattle, A::kSummon, 0, 0, 0, 2, "BG26_800t"},   // Manasaber
    {"CFM_316", 2, kBeast, 2, 2, kDeathrattle, A::kSummonPerAttack, 0, 0, 0, 0, "CFM_316t"},  // Rat Pack
    {"OG_256", 2, kNone, 2, 2, kDeathrattle, A::kBuffAllDr, 1, 1},                    // Spawn of N'Zoth
    {"UNG_037", 3, kNone, 2, 6, kTaunt | kDeathrattle, A::kBuffRandomDr, 1, 1},       // Tortollan Shellraiser
    {"OG_221", 1, kNone, 2, 1, kDeathrattle, A::kShieldRandomDr},                     // Selfless Hero
    {"YOD_026", 1, kDemon, 2, 1, kDeathrattle, A::kGiveAttackDr},                     // Fiendish Servant
    {"BG21_000", 2, kBeast, 3, 3, kDeathrattle, A::kLeapfrogDr, 1, 1, kBeast},        // Leapfrogger
    {"BOT_606", 2, kMech, 2, 2, kDeathrattle, A::kDamageRandomDr, 4},                 // Kaboom Bot
    {"BG28_300", 1, kUndead, 1, 1, kDeathrattle, A::kSummon, 0, 0, 0, 2, "BG28_300t"},   // Harmless Bonehead
    {"FP1_024", 2, kNone, 1, 3, kTaunt | kDeathrattle, A::kDamageAllDr, 1},           // Unstable Ghoul
    {"BG21_006", 1, kDemon, 2, 2, kDeathrattle, A::kGiveHealthDr},                    // Impulsive Trickster
    {"BGS_023", 3, kMech, 4, 3, kDeathrattle, A::kUnmodeled},  // Piloted Shredder: a random 2-cost minion

    // --- Triggers.
    {"EX1_531", 1, kBeast, 2, 2, 0, A::kFriendlyDies, 2, 1, kBeast},       // Scavenging Hyena
    {"BG_EX1_531", 1, kBeast, 2, 2, 0, A::kFriendlyDies, 2, 1, kBeast},    // Scavenging Hyena
    {"BG26_370", 2, kBeast, 5, 2, 0, A::kFriendlyDies, 0, 1, kBeast},      // Hungry Snapjaw
    {"EX1_509", 1, kMurloc, 1, 2, 0, A::kSummonGain, 1, 0, kMurloc},       // Murloc Tidecaller
    {"BG22_401", 1, kMurloc, 1, 4, 0, A::kSummonGain, 1, 0, kMurloc},      // Swampstriker
    {"BGS_017", 2, kBeast, 3, 3, 0, A::kSummonGive, 2, 0, kBeast},         // Pack Leader
    {"BG24_300", 1, kDragon, 0, 3, kTaunt, A::kAttacked, 1, 0},            // Dozy Whelp
    {"BG29_888", 1, kDragon, 1, 3, 0, A::kAttacks, 2, 1},                  // Glim Guardian
    {"BGS_047", 6, kPirate, 6, 7, 0, A::kFriendlyAttacks, 1, 1, kPirate},  // Dread Admiral Eliza
    {"BGS_019", 1, kDragon, 1, 2, 0, A::kDragonFire},                      // Red Whelp

    // --- Auras (the boards as read already include them).
    {"EX1_162", 1, kBeast, 2, 2, 0, A::kAuraAdjacent, 1, 0},               // Dire Wolf Alpha
    {"NEW1_027", 2, kPirate, 3, 3, 0, A::kAuraRace, 1, 1, kPirate},        // Southsea Captain
    {"BG_NEW1_027", 2, kPirate, 3, 3, 0, A::kAuraRace, 1, 1, kPirate},     // Southsea Captain
    {"EX1_507", 2, kMurloc, 3, 3, 0, A::kAuraRace, 2, 0, kMurloc},         // Murloc Warleader
    {"GVG_021", 5, kDemon, 9, 7, 0, A::kAuraRace, 2, 2, kDemon},           // Mal'Ganis

    // --- Fight effects not played here.
    {"BG32_330", 1, kMurloc, 3, 3, 0, A::kUnmodeled},   // start of combat
};

struct Index {
  std::unordered_map<std::string, CardLookup> by_id;
  std::vector<std::uint16_t> tokens;
  Index() {
    const auto n = static_cast<std::uint16_t>(std::size(kCards));
    for (std::uint16_t i = 1; i < n; ++i) by_id.emplace(std::string(kCards[i].id), CardLookup{i, false});
    for (std::uint16_t i = 1; i < n; ++i) {
      if (kCards[i].golden_of.empty()) continue;
      auto plain = by_id.find(std::string(kCards[i].golden_of));
      if (plain != by_id.end()) by_id[std::string(kCards[i].id)] = CardLookup{plain->second.index, true};
    }
    tokens.assign(n, kUnknownCard);
    for (std::uint16_t i = 1; i < n; ++i) {
      if (kCards[i].token.empty()) continue;
      auto token = by_id.find(std::string(kCards[i].token));
      if (token != by_id.end()) tokens[i] = token->second.index;
    }
  }
};

const Index& index() {
  static const Index built;
  return built;
}

}  // namespace

CardLookup find_card(std::string_view card_id) {
  const auto& by_id = index().by_id;
  if (auto it = by_id.find(std::string(card_id)); it != by_id.end()) return it->second;
  // Newer golden copies are the plain id with "_G".
  if (card_id.size() > 2 && card_id.substr(card_id.size() - 2) == "_G") {
    if (auto it = by_id.find(std::string(card_id.substr(0, card_id.size() - 2))); it != by_id.end())
      return CardLookup{it->second.index, true};
  }
  return {};
}

const CardDef& card(std::uint16_t index) { return kCards[index]; }
std::uint16_t card_count() { return static_cast<std::uint16_t>(std::size(kCards)); }
std::uint16_t token_of(std::uint16_t i) { return index().tokens[i]; }

}  // namespace kvn_sim
