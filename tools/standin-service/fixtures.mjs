// Fixture data of the stand-in service. Card ids, names, tiers and types come
// from the real game logs under the shared corpus (see README.md); the numbers
// are made up but stable, derived from a hash of the card id.
import { readFileSync } from 'node:fs';

const cards = JSON.parse(readFileSync(new URL('./cards.json', import.meta.url), 'utf8'));

export const minions = cards.minions;
export const heroes = cards.heroes;
export const minionsById = new Map(minions.map((m) => [m.card_id, m]));
export const minionsByDbf = new Map(minions.map((m) => [m.dbf_id, m]));
export const heroesById = new Map(heroes.map((h) => [h.card_id, h]));

// The one anomaly of the corpus: its dbf id is the game's own
// (BACON_GLOBAL_ANOMALY_DBID of bg-2023-10-02), the name is the English one.
export const anomalies = new Map([
  [
    103113,
    {
      name: "Denathrius's Anima Reserves",
      text: 'Whenever a friendly minion dies, gain anima. Spend it in the tavern.',
    },
  ],
]);

// Trinkets seen in the corpus; any other trinket id gets a name made from its id.
export const trinkets = new Map([
  ['BG30_Trinket_1st', { name: 'Lesser Trinket' }],
  ['BG30_Trinket_2nd', { name: 'Greater Trinket' }],
]);

// Tribes used to fill a lobby up to five when the seen cards name fewer.
export const defaultLobbyTribes = ['demon', 'mechanical', 'quilboar', 'pirate', 'murloc', 'beast', 'dragon', 'naga', 'elemental', 'undead'];

function card(id, overrides = {}) {
  const m = minionsById.get(id);
  if (!m) throw new Error(`fixture card ${id} is not in cards.json`);
  const c = { card_id: m.card_id, dbf_id: m.dbf_id, name: m.name, tech_level: m.tier };
  return { ...c, ...overrides };
}

// Comps with their guides. The demon and quilboar comps use the cards of the
// golden game bg-2021-12-01 so that a replay of it meets them in the shop.
export const comps = [
  {
    slug: 'demon-wrath-weaver',
    name: 'Wrath Weaver Demons',
    power_level: 'S',
    required_tribes: ['demon'],
    stats: { avg_placement: 3.61, first_place_rate: 0.184, top4_rate: 0.612 },
    core_cards: [card('BGS_014'), card('BGS_004'), card('BG21_006'), card('BG21_029'), card('BGS_001')],
    addon_cards: [card('YOD_026'), card('CS2_065'), card('BG24_009')],
    tips: [
      {
        tip: 'Open on Wrath Weaver and buy every demon you can afford; the Weaver grows with each one played.',
        when_to_commit: 'Turn 3 with a Weaver on board',
        author: 'Mirelle',
      },
      { tip: 'Keep Imprisoner and Fiendish Servant in front to feed the deathrattles.', author: 'Tobin' },
    ],
  },
  {
    slug: 'quilboar-blood-gems',
    name: 'Blood Gem Quilboar',
    power_level: 'A',
    required_tribes: ['quilboar'],
    stats: { avg_placement: 3.94, first_place_rate: 0.151, top4_rate: 0.553 },
    core_cards: [card('BG31_320'), card('BG20_301'), card('BG20_100'), card('BG25_045')],
    addon_cards: [card('BGS_004')],
    tips: [
      {
        tip: 'Sell Sun-Bacon Relaxer for the gems and keep two Geomancers on board.',
        when_to_commit: 'Tier 3 with two quilboar',
      },
    ],
  },
  {
    slug: 'pirate-eliza',
    name: 'Eliza Pirates',
    power_level: 'B',
    required_tribes: ['pirate'],
    stats: { avg_placement: 4.22, first_place_rate: 0.121, top4_rate: 0.507 },
    core_cards: [card('BGS_047'), card('BGS_061'), card('BGS_049'), card('NEW1_027'), card('BGS_055')],
    addon_cards: [card('BG26_135')],
    tips: [{ tip: 'Scallywag and Deck Swabbie carry the early turns; roll for Eliza at tier 6.', author: 'Ysolde' }],
  },
  {
    slug: 'magnetic-mechs',
    name: 'Magnetic Mechs',
    power_level: 'A',
    required_tribes: ['mechanical'],
    stats: { avg_placement: 3.88, first_place_rate: 0.162, top4_rate: 0.571 },
    core_cards: [card('BGS_023'), card('BG29_611'), card('BG21_022'), card('BG_GVG_048'), card('TB_BaconUps_077')],
    addon_cards: [card('BGS_027'), card('BG_GVG_085')],
    tips: [
      { tip: 'Divine shields win the mid game; keep Cord Puller until a better shield arrives.', when_to_commit: 'Tier 4' },
    ],
  },
  {
    // No tips and no add-ons: the guide shows only the statistics and the core cards.
    slug: 'murloc-handbuff',
    name: 'Murloc Handbuff',
    power_level: 'C',
    required_tribes: ['murloc'],
    stats: { avg_placement: 4.71, first_place_rate: 0.094, top4_rate: 0.452 },
    core_cards: [card('BG31_142'), card('BG_UNG_073'), card('BG21_008'), card('BG22_401'), card('BG27_023')],
    tips: [],
  },
  {
    // Two required types, an unknown power level, a core card without a tier
    // and statistics with gaps.
    slug: 'beast-dragon',
    name: 'Whelps and Wolves',
    power_level: '',
    required_tribes: ['beast', 'dragon'],
    stats: { avg_placement: null, first_place_rate: 0.071, top4_rate: null },
    core_cards: [card('BG21_000'), card('EX1_162', { tech_level: null }), card('BGS_019'), card('BG24_300')],
    addon_cards: [card('BG25_040')],
    tips: [{ tip: 'Dire Wolf Alpha between two whelps doubles their first hit.' }],
  },
];
export const compsBySlug = new Map(comps.map((c) => [c.slug, c]));

// Stable pseudo-random numbers per key (FNV-1a), so answers repeat across runs.
export function hash(text) {
  let h = 0x811c9dc5;
  for (const ch of String(text)) {
    h ^= ch.codePointAt(0);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

export function unit(key) {
  return hash(key) / 0xffffffff;
}

export function round(x, digits) {
  const f = 10 ** digits;
  return Math.round(x * f) / f;
}
