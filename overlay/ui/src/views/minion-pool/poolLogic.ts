// The minion pool's own record of the match and its filter rules.

export interface PoolCard {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
}

export type Pool = Record<string, PoolCard[]>;

export interface PoolMatch {
  /** Card ids seen in the tavern this game, each once, in order of first sight. */
  seen: readonly string[];
  /** Card ids in the tavern now. */
  shopNow: ReadonlySet<string>;
}

export const EMPTY_MATCH: PoolMatch = { seen: [], shopNow: new Set() };

/** A card's types as the answer gives them; a missing list counts as no type. */
export function tribesOf(card: Partial<Pick<PoolCard, "tribes">>): string[] {
  return Array.isArray(card.tribes) ? card.tribes.filter((t) => typeof t === "string") : [];
}

/** The cards of one tier of the answer; anything but a list counts as none. */
export function tierCards(pool: Pool | null, tier: string): PoolCard[] {
  const cards: unknown = pool?.[tier];
  return Array.isArray(cards)
    ? cards.filter((c): c is PoolCard => !!c && typeof c === "object")
    : [];
}

/** Types a card is filtered by: "all" does not count, no type at all is "neutral". */
export function poolTribesOf(card: Partial<Pick<PoolCard, "tribes">>): string[] {
  const all = tribesOf(card);
  const tribes = all.filter((t) => t !== "all");
  if (tribes.length > 0) return tribes;
  return all.length > 0 ? [] : ["neutral"];
}

/** Appends the ids not seen yet; the very same list when none is new. */
export function addSeen(seen: readonly string[], ids: readonly string[]): readonly string[] {
  let out: string[] | null = null;
  for (const id of ids) {
    if (seen.includes(id) || out?.includes(id)) continue;
    (out ??= [...seen]).push(id);
  }
  return out ?? seen;
}

export function foldPoolEvent(m: PoolMatch, event: unknown): PoolMatch {
  if (event === null || typeof event !== "object") return m;
  const e = event as { type?: unknown; card_ids?: unknown };
  if (e.type === "game_start") return EMPTY_MATCH;
  if (e.type === "shop_changed" && Array.isArray(e.card_ids)) {
    const ids = e.card_ids.filter((x): x is string => typeof x === "string");
    return { seen: addSeen(m.seen, ids), shopNow: new Set(ids) };
  }
  return m;
}

/** Start from the app's snapshot; without it, from the "cards" query parameter. */
export function matchFromSnapshot(snapshot: unknown): {
  match: PoolMatch;
  compSlug: string | null;
} {
  const s = (snapshot ?? {}) as { shop_seen?: unknown; shop?: unknown; active_comp?: unknown };
  const strings = (v: unknown) =>
    Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  return {
    match: { seen: strings(s.shop_seen), shopNow: new Set(strings(s.shop)) },
    compSlug: typeof s.active_comp === "string" ? s.active_comp : null,
  };
}

export function seenFromQuery(search: string): string[] {
  const cards = new URLSearchParams(search).get("cards");
  return cards === null ? [] : cards.split(",").filter((c) => c !== "");
}

export function poolTiers(pool: Pool | null): number[] {
  if (!pool) return [];
  return Object.keys(pool)
    .map(Number)
    .filter((n) => Number.isFinite(n))
    .sort((a, b) => a - b);
}

export function poolTypes(
  pool: Pool | null,
  label: (key: string) => string,
  locale?: string,
): string[] {
  if (!pool) return [];
  const types = new Set<string>();
  for (const tier of Object.keys(pool))
    for (const c of tierCards(pool, tier)) for (const t of poolTribesOf(c)) types.add(t);
  const collator = new Intl.Collator(locale);
  return [...types].sort((a, b) => {
    if (a === "neutral" || b === "neutral")
      return (a === "neutral" ? 1 : 0) - (b === "neutral" ? 1 : 0);
    return collator.compare(label(a), label(b));
  });
}

export function passesTribe(card: PoolCard, tribe: string | null): boolean {
  return tribe === null || tribesOf(card).includes("all") || poolTribesOf(card).includes(tribe);
}

export interface PoolSection {
  tier: number;
  cards: PoolCard[];
}

/** Tiers passing the tier filter that keep at least one card under the type filter. */
export function poolSections(
  pool: Pool | null,
  tier: number | null,
  tribe: string | null,
): PoolSection[] {
  const out: PoolSection[] = [];
  for (const t of poolTiers(pool)) {
    if (tier !== null && t !== tier) continue;
    const cards = tierCards(pool, String(t)).filter((c) => passesTribe(c, tribe));
    if (cards.length) out.push({ tier: t, cards });
  }
  return out;
}

export function shownCount(sections: PoolSection[]): number {
  return sections.reduce((n, s) => n + s.cards.length, 0);
}

/** A filter whose value left the pool is cleared. */
export function keepFilters(
  tiers: number[],
  types: string[],
  filters: { tier: number | null; tribe: string | null },
): { tier: number | null; tribe: string | null } {
  const tier = filters.tier !== null && !tiers.includes(filters.tier) ? null : filters.tier;
  const tribe = filters.tribe !== null && !types.includes(filters.tribe) ? null : filters.tribe;
  return tier === filters.tier && tribe === filters.tribe ? filters : { tier, tribe };
}

export type CardMark = "buy" | "comp" | "dim" | "plain";

export function cardMark(
  card: PoolCard,
  compCards: ReadonlySet<number>,
  shopNow: ReadonlySet<string>,
): CardMark {
  if (compCards.has(card.dbf_id)) return shopNow.has(card.card_id) ? "buy" : "comp";
  return compCards.size > 0 ? "dim" : "plain";
}

export type PreviewStats =
  "loading" | { avg_placement?: number | null; data_points?: number | null } | null;

export interface Preview {
  card: PoolCard;
  stats: PreviewStats;
}

/**
 * The enlarged card under the pointer. Only the latest pointing may fill it: an
 * answer that arrives after the pointer moved on is dropped.
 */
export class PreviewTracker {
  private seq = 0;
  private current: Preview | null = null;

  constructor(
    private readonly stats: (dbf: number) => Promise<{ stats?: Exclude<PreviewStats, "loading"> }>,
    private readonly onChange: (p: Preview | null) => void,
  ) {}

  enter(card: PoolCard): void {
    const mine = ++this.seq;
    this.set({ card, stats: "loading" });
    this.stats(card.dbf_id).then(
      (answer) => {
        if (mine === this.seq) this.set({ card, stats: answer?.stats ?? null });
      },
      () => {
        if (mine === this.seq) this.set({ card, stats: null });
      },
    );
  }

  leave(card: PoolCard): void {
    this.seq++;
    if (this.current?.card.card_id === card.card_id) this.set(null);
  }

  leaveBody(): void {
    this.seq++;
    this.set(null);
  }

  dispose(): void {
    this.seq++;
  }

  private set(p: Preview | null): void {
    this.current = p;
    this.onChange(p);
  }
}
