// The history window's arithmetic: per-hero figures, sorting, filtering, the
// chart's points and the CSV text. Pure functions over the core's answer.
import { baseHero } from "../../catalogue/builtinCatalogue";
import { readFights, type HistoryFight } from "./healthByRound";

export interface HistoryGame {
  key: string;
  started: string;
  hero: string | null;
  placement: number | null;
  turns: number;
  tier: number;
  anomaly_dbf: number | null;
  heroes_offered: string[];
  trinkets_picked: string[];
  cards: string[];
  first_timestamp?: string;
  comp?: string | null;
  /** The player's fights by round (none for games recorded before fights were kept). */
  fights?: HistoryFight[];
}

export interface ImportStatus {
  running?: boolean;
  done?: number;
  total?: number;
  added?: number;
  existing?: number;
}

export interface HistoryAnswer {
  games: HistoryGame[];
  notice: string | null;
  import: ImportStatus;
}

function asNumber(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function asStrings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

/** Reads the core's answer defensively: a malformed row is skipped, not fatal. */
export function readHistory(raw: unknown): HistoryAnswer {
  const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const games: HistoryGame[] = [];
  for (const g of Array.isArray(o.games) ? o.games : []) {
    if (!g || typeof g !== "object") continue;
    const r = g as Record<string, unknown>;
    if (typeof r.key !== "string") continue;
    games.push({
      key: r.key,
      started: typeof r.started === "string" ? r.started : "",
      hero: typeof r.hero === "string" && r.hero !== "" ? r.hero : null,
      placement: asNumber(r.placement),
      turns: asNumber(r.turns) ?? 0,
      tier: asNumber(r.tier) ?? 0,
      anomaly_dbf: asNumber(r.anomaly_dbf),
      heroes_offered: asStrings(r.heroes_offered),
      trinkets_picked: asStrings(r.trinkets_picked),
      cards: asStrings(r.cards),
      first_timestamp: typeof r.first_timestamp === "string" ? r.first_timestamp : undefined,
      comp: typeof r.comp === "string" ? r.comp : null,
      fights: readFights(r.fights),
    });
  }
  const imp = (o.import && typeof o.import === "object" ? o.import : {}) as ImportStatus;
  return { games, notice: typeof o.notice === "string" ? o.notice : null, import: imp };
}

export { baseHero };

export interface HeroRow {
  hero: string;
  games: number;
  /** Fewer games than the threshold: its figures rank below every sound row. */
  few: boolean;
  avg: number;
  top4: number; // share of games, 0..1
  first: number;
}

/**
 * Per hero (skins folded together): games with a placement, average, top-4 and
 * win rates; a hero with fewer than `minGames` games is marked `few`.
 */
export function heroRows(games: readonly HistoryGame[], minGames = 1): HeroRow[] {
  const by = new Map<string, { n: number; sum: number; top4: number; first: number }>();
  for (const g of games) {
    if (!g.hero || g.placement == null) continue;
    const id = baseHero(g.hero);
    const r = by.get(id) ?? { n: 0, sum: 0, top4: 0, first: 0 };
    r.n += 1;
    r.sum += g.placement;
    if (g.placement <= 4) r.top4 += 1;
    if (g.placement === 1) r.first += 1;
    by.set(id, r);
  }
  return [...by].map(([hero, r]) => ({
    hero,
    games: r.n,
    few: r.n < minGames,
    avg: r.sum / r.n,
    top4: r.top4 / r.n,
    first: r.first / r.n,
  }));
}

export type HeroSortKey = "hero" | "games" | "avg" | "top4" | "first";
export interface HeroSort {
  key: HeroSortKey;
  descending: boolean;
}

/** The first click on a column sorts it best first; a second click reverses. */
export function nextSort(current: HeroSort, key: HeroSortKey): HeroSort {
  if (current.key === key) return { key, descending: !current.descending };
  // For the average placement, lower is better: best first is ascending.
  return { key, descending: key !== "avg" && key !== "hero" };
}

export function sortHeroRows(rows: readonly HeroRow[], sort: HeroSort): HeroRow[] {
  const sign = sort.descending ? -1 : 1;
  const figure = sort.key === "avg" || sort.key === "top4" || sort.key === "first";
  return [...rows].sort((a, b) => {
    // By a figure, thin rows come after every sound one, whichever the direction.
    if (figure && a.few !== b.few) return a.few ? 1 : -1;
    const d =
      sort.key === "hero"
        ? a.hero.localeCompare(b.hero)
        : (a[sort.key] as number) - (b[sort.key] as number);
    // Ties: more games first, then by id, so the order never flickers.
    return sign * d || b.games - a.games || a.hero.localeCompare(b.hero);
  });
}

export function filterGames(games: readonly HistoryGame[], hero: string | null): HistoryGame[] {
  if (!hero) return [...games];
  return games.filter((g) => g.hero != null && baseHero(g.hero) === hero);
}

/** Height of a placement in the chart: first place at the top. Fractions allowed. */
export function placementY(placement: number, height: number, pad = 6): number {
  return pad + ((placement - 1) * (height - 2 * pad)) / 7;
}

export interface ChartPoint {
  x: number;
  y: number;
  placement: number;
  key: string;
}

/**
 * Placements of the last `count` placed games (games are newest first), drawn
 * oldest to newest from left to right; first place at the top, eighth at the bottom.
 */
export function chartPoints(
  games: readonly HistoryGame[],
  count: number,
  width: number,
  height: number,
  pad = 6,
): ChartPoint[] {
  const placed = games
    .filter((g) => g.placement != null)
    .slice(0, count)
    .reverse();
  const n = placed.length;
  const span = Math.max(1, n - 1);
  return placed.map((g, i) => {
    const p = Math.min(8, Math.max(1, g.placement!));
    return {
      x: n === 1 ? width / 2 : pad + (i * (width - 2 * pad)) / span,
      y: placementY(p, height, pad),
      placement: p,
      key: g.key,
    };
  });
}

function csvField(v: string | number | null): string {
  if (v == null) return "";
  const s = String(v);
  // Quote what would break the row, and defuse text a spreadsheet would run as a formula.
  const safe = /^[=+\-@\t\r]/.test(s) ? `'${s}` : s;
  return /[",\n\r]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

export const CSV_HEADER = [
  "started",
  "hero",
  "hero_name",
  "placement",
  "turns",
  "tier",
  "anomaly_dbf",
  "anomaly_name",
  "heroes_offered",
  "heroes_offered_names",
  "trinkets_picked",
  "trinkets_picked_names",
  "cards",
  "cards_names",
  "comp",
  "key",
];

/** Names for the CSV: a card's by its id, an anomaly's by its dbf id; null when unknown. */
export interface CsvNames {
  card(id: string): string | null;
  anomaly(dbf: number): string | null;
}

const NO_NAMES: CsvNames = { card: () => null, anomaly: () => null };

/**
 * One row per game. Each id column has a names column beside it (ids apart by
 * spaces, names by "; " since names hold spaces); an unknown name is the id.
 */
export function toCsv(games: readonly HistoryGame[], names: CsvNames = NO_NAMES): string {
  const rows = [CSV_HEADER.join(",")];
  const name = (id: string) => names.card(id) ?? id;
  const list = (ids: readonly string[]) => ids.map(name).join("; ");
  for (const g of games) {
    rows.push(
      [
        g.started,
        g.hero,
        g.hero ? name(g.hero) : null,
        g.placement,
        g.turns,
        g.tier,
        g.anomaly_dbf,
        g.anomaly_dbf != null ? (names.anomaly(g.anomaly_dbf) ?? String(g.anomaly_dbf)) : null,
        g.heroes_offered.join(" "),
        list(g.heroes_offered),
        g.trinkets_picked.join(" "),
        list(g.trinkets_picked),
        g.cards.join(" "),
        list(g.cards),
        g.comp ?? null,
        g.key,
      ]
        .map(csvField)
        .join(","),
    );
  }
  return rows.join("\r\n") + "\r\n";
}

/** "2021-12-01T13:54:29" → "2021-12-01 13:54"; a bare time as it is. */
export function formatStarted(g: Pick<HistoryGame, "started" | "first_timestamp">): string {
  if (g.started) return g.started.replace("T", " ").slice(0, 16);
  return (g.first_timestamp ?? "").slice(0, 5);
}

export function importLine(s: ImportStatus): string | null {
  // An import that found no log (an empty logs folder on first start) says nothing.
  if (s.total == null || (!s.running && s.total === 0)) return null;
  if (s.running) return `Reading logs… ${s.done ?? 0} / ${s.total}`;
  const added = s.added ?? 0;
  return `${added} ${added === 1 ? "game" : "games"} added, ${s.existing ?? 0} already recorded`;
}

export function formatRate(r: number): string {
  return `${Math.round(r * 100)}%`;
}
