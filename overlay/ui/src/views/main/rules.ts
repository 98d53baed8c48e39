// The main overlay's small decisions, kept apart from the drawing so they can be checked.
import type { Counter, Phase } from "../../state/matchState";
import type { CompCard, CompSummary, HeroPicks, LobbyInfo, PoolCard } from "../../service/types";
import { uiText } from "../../text/uiText";

export interface ActiveComp {
  slug: string;
  name: string;
  cards: CompCard[];
}

/** Index of the lowest non-null average; the earlier one wins a tie; -1 with none. */
export function bestIndex(
  items: readonly { stats?: { avg_placement?: number | null } | null }[],
): number {
  let best = -1;
  let bestAvg = Infinity;
  items.forEach((it, i) => {
    const a = it.stats?.avg_placement;
    if (a == null || !Number.isFinite(a)) return;
    if (a < bestAvg) {
      bestAvg = a;
      best = i;
    }
  });
  return best;
}

/** Filled width in percent of a hero's placement bar; 0 means no fill. */
export function heroBarWidth(avg: number | null | undefined): number {
  if (avg == null || !Number.isFinite(avg)) return 0;
  return Math.min(95, Math.max(10, (5 - avg) * 45));
}

export function buyNow(
  comp: ActiveComp | null,
  shop: readonly string[],
  owned: readonly string[],
): CompCard[] {
  if (!comp) return [];
  const inShop = new Set(shop);
  const have = new Set(owned);
  return comp.cards.filter((c) => inShop.has(c.card_id) && !have.has(c.card_id));
}

export function counterValue(kind: string, c: Counter): string {
  if (kind === "beetles") return `${c.attack}/${c.health ?? 0}`;
  return c.health == null ? `+${c.attack}` : `+${c.attack}/+${c.health}`;
}

export function filterComps(comps: readonly CompSummary[], tribe: string | null): CompSummary[] {
  if (!tribe) return [...comps];
  return comps.filter((c) => (c.required_tribes ?? []).includes(tribe));
}

export function poolTotal(pool: LobbyInfo["pool"] | null | undefined): number {
  if (!pool) return 0;
  return Object.values(pool).reduce(
    (n, cards: PoolCard[]) => n + (Array.isArray(cards) ? cards.length : 0),
    0,
  );
}

export const BASE_WIDTH = 340;

export function autoZoom(widthCss: number): number {
  return Math.min(2.2, Math.max(0.7, widthCss / BASE_WIDTH));
}

/** Window height for a content height, kept on screen. */
export function fitHeight(content: number, availHeight: number | null | undefined): number {
  const c = Math.ceil(content);
  const avail = availHeight && availHeight > 0 ? availHeight : c;
  return Math.min(c, Math.max(200, avail - 40));
}

export function heroName(
  lobby: LobbyInfo | null,
  heroPicks: HeroPicks | null,
  picked: string | null,
): string | null {
  if (lobby?.hero?.name) return lobby.hero.name;
  return heroPicks?.heroes?.find((h) => h.card_id === picked)?.name ?? null;
}

export function phaseText(phase: Phase): string {
  if (phase === "pick") return uiText.statePick;
  if (phase === "end") return uiText.stateEnd;
  return uiText.stateLobby;
}

export function isHeroPickLayout(o: {
  bridge: boolean;
  phase: Phase;
  heroPicks: HeroPicks | null;
  settingsOpen: boolean;
  compact: boolean;
}): boolean {
  return o.bridge && o.phase === "pick" && o.heroPicks !== null && !o.settingsOpen && !o.compact;
}
