// The main overlay's record of the running match, folded from "kvn://event".

export type Phase = "idle" | "pick" | "lobby" | "end";

export interface Counter {
  attack: number;
  health: number | null;
}

export type GameMode = "solo" | "duos";

export interface LastMatch {
  /** In Duos, the team's place among the four teams. */
  placement: number | null;
  gameMode: GameMode;
  heroCard: string | null;
  shopSeen: readonly string[];
  anomalyDbf: number | null;
}

export interface MatchState {
  phase: Phase;
  offered: readonly string[];
  picked: string | null;
  trinketsOffered: readonly string[];
  anomalyDbf: number | null;
  techLevel: number;
  shop: readonly string[];
  shopSeen: readonly string[];
  owned: readonly string[];
  /** Insertion order is the order in which the kinds first arrived. */
  counters: Readonly<Record<string, Counter>>;
  finalPlace: number | null;
  /** Duos shows itself in the lobby's teams and in fights that name the team's fighter. */
  gameMode: GameMode;
  lastMatch: LastMatch | null;
}

export const initialMatchState: MatchState = Object.freeze({
  phase: "idle",
  offered: [],
  picked: null,
  trinketsOffered: [],
  anomalyDbf: null,
  techLevel: 0,
  shop: [],
  shopSeen: [],
  owned: [],
  counters: {},
  finalPlace: null,
  gameMode: "solo",
  lastMatch: null,
}) as MatchState;

type Payload = Record<string, unknown>;

function ids(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** Appends the ids not yet seen; gives back the same list when none is new. */
export function mergeSeen(seen: readonly string[], cards: readonly string[]): readonly string[] {
  let out: string[] | null = null;
  const known = new Set(seen);
  for (const id of cards) {
    if (known.has(id)) continue;
    known.add(id);
    (out ??= [...seen]).push(id);
  }
  return out ?? seen;
}

export function applyGameEvent(s: MatchState, event: unknown): MatchState {
  if (!event || typeof event !== "object") return s;
  const e = event as Payload;
  switch (e.type) {
    case "game_start":
      return { ...initialMatchState, phase: "pick" };
    case "anomaly":
      return { ...s, anomalyDbf: num(e.dbf_id) };
    case "heroes_offered":
      return { ...s, phase: "pick", offered: ids(e.card_ids) };
    case "hero_picked":
      return { ...s, phase: "lobby", picked: typeof e.card_id === "string" ? e.card_id : null };
    case "choices_offered":
      return e.kind === "trinket" ? { ...s, trinketsOffered: ids(e.card_ids) } : s;
    case "choices_closed":
      return e.kind === "trinket" ? { ...s, trinketsOffered: [] } : s;
    case "tech_level":
      return { ...s, techLevel: num(e.level) ?? 0 };
    case "shop_changed": {
      const shop = ids(e.card_ids);
      return { ...s, shop, shopSeen: mergeSeen(s.shopSeen, shop) };
    }
    case "owned_changed":
      return { ...s, owned: ids(e.card_ids) };
    case "counter_changed": {
      if (typeof e.kind !== "string") return s;
      const counter = { attack: num(e.attack) ?? 0, health: num(e.health) };
      return { ...s, counters: { ...s.counters, [e.kind]: counter } };
    }
    case "lobby": {
      const players = Array.isArray(e.players) ? (e.players as unknown[]) : [];
      const teams = players.some(
        (p) => !!p && typeof p === "object" && (p as Payload).team != null,
      );
      return teams && s.gameMode !== "duos" ? { ...s, gameMode: "duos" } : s;
    }
    case "combat":
      return typeof e.fighter === "string" && s.gameMode !== "duos"
        ? { ...s, gameMode: "duos" }
        : s;
    case "game_over": {
      // The game's own place: in Duos the leaderboard ranks the teams (1-4).
      const place = num(e.place);
      return {
        ...s,
        phase: "end",
        finalPlace: place,
        lastMatch: {
          placement: place,
          gameMode: s.gameMode,
          heroCard: s.picked,
          shopSeen: s.shopSeen,
          anomalyDbf: s.anomalyDbf,
        },
        anomalyDbf: null,
        techLevel: 0,
        shop: [],
        shopSeen: [],
        owned: [],
        counters: {},
      };
    }
    default:
      return s;
  }
}
