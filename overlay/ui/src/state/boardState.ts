// The lobby and its fights, folded from "kvn://event": the players, the board
// each one last fought with, each fight's result and what was predicted for it.

export interface LobbyPlayer {
  playerId: string;
  hero: string | null;
  health: number | null;
  armor: number;
  tier: number | null;
  place: number | null;
  dead: boolean;
  /** Duos: the team the player belongs to. */
  team: string | null;
  /** The player whose game this is. */
  local: boolean;
}

export interface Minion {
  cardId: string;
  attack: number;
  health: number;
  golden: boolean;
  keywords: readonly string[];
}

export interface SeenBoard {
  round: number;
  minions: readonly Minion[];
}

export type Outcome = "win" | "loss" | "tie";

export interface FightResult {
  round: number;
  outcome: Outcome;
  damage: number;
}

export interface Range {
  mean: number;
  p10: number;
  p90: number;
}

export interface FightOdds {
  round: number;
  win: number;
  tie: number;
  loss: number;
  damageDealt: Range | null;
  damageTaken: Range | null;
  lethalDealt: number | null;
  lethalTaken: number | null;
  modeled: boolean;
  unmodeled: readonly string[];
}

export interface BoardState {
  /** The hero the player picked: names the player's own entry and board. */
  localHero: string | null;
  /** By place, then as the game listed them. */
  players: readonly LobbyPlayer[];
  nextOpponent: string | null;
  /** The board each opponent's hero last fought with. */
  boards: Readonly<Record<string, SeenBoard>>;
  /** The player's own board in the latest fight. */
  ownBoard: SeenBoard | null;
  /** The round of the fight under way, or of the last one. */
  round: number | null;
  /** The latest fight's result, once it is decided. */
  lastResult: FightResult | null;
  /** The odds of the latest fight, for the round they were computed for. */
  odds: FightOdds | null;
  /** In Duos the player's fight is one part of the team's pair: its odds are that part's. */
  teamPart: boolean;
}

export const initialBoardState: BoardState = Object.freeze({
  localHero: null,
  players: [],
  nextOpponent: null,
  boards: {},
  ownBoard: null,
  round: null,
  lastResult: null,
  odds: null,
  teamPart: false,
}) as BoardState;

type Payload = Record<string, unknown>;

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function idText(v: unknown): string | null {
  if (typeof v === "string" && v !== "") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return null;
}

function fraction(v: unknown): number {
  const n = num(v);
  return n === null ? 0 : Math.min(1, Math.max(0, n));
}

function range(v: unknown): Range | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Payload;
  const mean = num(r.mean);
  const p10 = num(r.p10);
  const p90 = num(r.p90);
  return mean === null || p10 === null || p90 === null ? null : { mean, p10, p90 };
}

function minions(v: unknown): Minion[] {
  if (!Array.isArray(v)) return [];
  const out: Minion[] = [];
  for (const m of v) {
    if (!m || typeof m !== "object") continue;
    const p = m as Payload;
    if (typeof p.card_id !== "string") continue;
    out.push({
      cardId: p.card_id,
      attack: num(p.attack) ?? 0,
      health: num(p.health) ?? 0,
      golden: p.golden === true,
      keywords: Array.isArray(p.keywords)
        ? p.keywords.filter((k): k is string => typeof k === "string")
        : [],
    });
  }
  return out;
}

function players(v: unknown, localHero: string | null): LobbyPlayer[] {
  if (!Array.isArray(v)) return [];
  const out: LobbyPlayer[] = [];
  for (const raw of v) {
    if (!raw || typeof raw !== "object") continue;
    const p = raw as Payload;
    const playerId = idText(p.player_id);
    if (playerId === null) continue;
    const hero = typeof p.hero === "string" && p.hero !== "" ? p.hero : null;
    out.push({
      playerId,
      hero,
      health: num(p.health),
      armor: num(p.armor) ?? 0,
      tier: num(p.tier),
      place: num(p.place),
      dead: p.dead === true,
      team: idText(p.team),
      local: p.local === true || p.is_local === true || (hero !== null && hero === localHero),
    });
  }
  // Places first (1 is the leader); players without a place keep the game's order.
  return out
    .map((p, i) => ({ p, i }))
    .sort((a, b) => (a.p.place ?? 99) - (b.p.place ?? 99) || a.i - b.i)
    .map(({ p }) => p);
}

function outcome(v: unknown): Outcome | null {
  return v === "win" || v === "loss" || v === "tie" ? v : null;
}

/** Folds one game event; any other event gives back the same state. */
export function applyBoardEvent(s: BoardState, event: unknown): BoardState {
  if (!event || typeof event !== "object") return s;
  const e = event as Payload;
  const localHero = s.localHero;
  switch (e.type) {
    case "game_start":
      return initialBoardState;
    case "hero_picked":
      return typeof e.card_id === "string" ? { ...s, localHero: e.card_id } : s;
    case "lobby":
      return {
        ...s,
        players: players(e.players, localHero),
        nextOpponent: idText(e.next_opponent),
      };
    case "combat": {
      // A teammate's fight in Duos shows its boards but is not the player's fight.
      if (e.fighter !== undefined && e.fighter !== "player") {
        const hero = typeof e.opponent_hero === "string" ? e.opponent_hero : null;
        const round = num(e.round) ?? 0;
        return hero
          ? { ...s, boards: { ...s.boards, [hero]: { round, minions: minions(e.opponent_board) } } }
          : s;
      }
      const round = num(e.round) ?? 0;
      const boards = { ...s.boards };
      if (typeof e.opponent_hero === "string") {
        boards[e.opponent_hero] = { round, minions: minions(e.opponent_board) };
      }
      return {
        ...s,
        boards,
        ownBoard: { round, minions: minions(e.player_board) },
        round,
        lastResult: null,
        teamPart: e.fighter === "player",
        // Odds computed for this very fight may arrive before its board.
        odds: s.odds?.round === round ? s.odds : null,
      };
    }
    case "combat_result": {
      if (e.fighter !== undefined && e.fighter !== "player") return s;
      const o = outcome(e.outcome);
      const round = num(e.round);
      if (o === null || round === null) return s;
      return {
        ...s,
        round,
        lastResult: { round, outcome: o, damage: Math.max(0, num(e.damage) ?? 0) },
      };
    }
    case "combat_odds": {
      const round = num(e.round);
      if (round === null) return s;
      return {
        ...s,
        odds: {
          round,
          win: fraction(e.win),
          tie: fraction(e.tie),
          loss: fraction(e.loss),
          damageDealt: range(e.damage_dealt),
          damageTaken: range(e.damage_taken),
          lethalDealt: num(e.lethal_dealt),
          lethalTaken: num(e.lethal_taken),
          modeled: e.modeled !== false,
          unmodeled: Array.isArray(e.unmodeled)
            ? e.unmodeled.filter((x): x is string => typeof x === "string")
            : [],
        },
      };
    }
    default:
      return s;
  }
}

/** The board a player of the lobby last fought with. */
export function boardOf(s: BoardState, p: LobbyPlayer): SeenBoard | null {
  if (p.local) return s.ownBoard;
  return p.hero ? (s.boards[p.hero] ?? null) : null;
}

/** The player fought next, by player id or, failing that, by hero. */
export function isNextOpponent(s: BoardState, p: LobbyPlayer): boolean {
  return s.nextOpponent !== null && (p.playerId === s.nextOpponent || p.hero === s.nextOpponent);
}
