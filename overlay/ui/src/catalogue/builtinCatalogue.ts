// The overlay's own small catalogue (builtin.json, made by tools/overlay-catalogue.sh
// from real logs): heroes, anomalies, trinkets and minions with their names per
// language, tier and tribes. It names what the statistics service would, while
// the service cannot be reached, and in the history.
import data from "./builtin.json";

export interface BuiltinCard {
  id: string;
  type: string;
  names: Record<string, string>;
  dbf?: number;
  tier?: number;
  tribes?: string[];
}

const cards = (data as { cards: BuiltinCard[] }).cards;
const byId = new Map(cards.map((c) => [c.id, c]));
const byDbf = new Map(cards.filter((c) => c.dbf != null).map((c) => [c.dbf!, c]));

/** Base card id of a hero: cut at "_SKIN", then drop trailing a-z (as the core does). */
export function baseHero(cardId: string): string {
  const skin = cardId.indexOf("_SKIN");
  let id = skin >= 0 ? cardId.slice(0, skin) : cardId;
  while (id.length > 0 && id[id.length - 1] >= "a" && id[id.length - 1] <= "z")
    id = id.slice(0, -1);
  return id;
}

/** The desktop's languages as the catalogue's locale codes: "fr-FR" → "frFR", "fr" → "fr". */
function wantedLocales(languages: readonly string[]): string[] {
  return languages.map((l) => l.replace(/[-_]/g, ""));
}

/**
 * A name of `card` in the first of `languages` it has (a bare language such as
 * "fr" takes any of its countries), else in English, else in any language.
 */
export function nameIn(card: BuiltinCard, languages: readonly string[]): string | null {
  const names = card.names;
  const keys = Object.keys(names);
  for (const want of wantedLocales(languages)) {
    if (names[want]) return names[want];
    const sameLanguage = keys.find(
      (k) => k.slice(0, 2).toLowerCase() === want.slice(0, 2).toLowerCase(),
    );
    if (sameLanguage) return names[sameLanguage];
  }
  return names.enUS ?? (keys.length > 0 ? names[keys[0]] : null);
}

function desktopLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : [navigator.language ?? ""];
}

export function builtinCard(cardId: string): BuiltinCard | undefined {
  return byId.get(cardId) ?? byId.get(baseHero(cardId));
}

/** The card's name (a hero skin's by its base hero), or null when the catalogue lacks it. */
export function builtinName(cardId: string, languages = desktopLanguages()): string | null {
  const c = builtinCard(cardId);
  return c ? nameIn(c, languages) : null;
}

/** The card of a dbf id (an anomaly's), if the catalogue has it. */
export function builtinCardByDbf(dbf: number): BuiltinCard | undefined {
  return byDbf.get(dbf);
}

/** An anomaly's name by its dbf id, or null. */
export function builtinAnomalyName(dbf: number, languages = desktopLanguages()): string | null {
  const c = byDbf.get(dbf);
  return c ? nameIn(c, languages) : null;
}
