// Ordering and loading rules of the comp guide.

export interface CompCard {
  card_id: string;
  dbf_id: number;
  name: string;
  tech_level?: number | null;
}

/** By tier, lowest first; a missing tier counts as 0 and equal tiers keep the service's order. */
export function byTier<T extends { tech_level?: number | null }>(
  cards: readonly T[] | null | undefined,
): T[] {
  return (cards ?? [])
    .map((card, i) => ({ card, i }))
    .sort((a, b) => (a.card.tech_level ?? 0) - (b.card.tech_level ?? 0) || a.i - b.i)
    .map((x) => x.card);
}

/** The slug an announcement brings, or null when it is to be ignored. */
export function announcedSlug(payload: unknown): string | null {
  return typeof payload === "string" && payload !== "" ? payload : null;
}
