import { origins } from "../config";
import type { CardStats, CompDetail, HeroPicks, LobbyInfo, TrinketPicks } from "./types";

export class RequestError extends Error {
  /** The HTTP status the service answered with. */
  readonly status: number;
  constructor(path: string, status: number) {
    super(`${path} → ${status}`);
    this.status = status;
  }
}

export class TokenRejectedError extends Error {
  constructor() {
    super("overlay token rejected");
    this.name = "TokenRejectedError";
  }
}

/** Query string with WHATWG form encoding; empty values are dropped; "?" is always written. */
export function buildUrl(path: string, params: [string, string][] = []): string {
  const q = new URLSearchParams();
  for (const [k, v] of params) if (v !== "") q.append(k, v);
  return `${origins().serviceBase}${path}?${q.toString()}`;
}

export async function getJson<T>(path: string, params: [string, string][] = []): Promise<T> {
  const res = await fetch(buildUrl(path, params));
  if (res.status < 200 || res.status > 299) throw new RequestError(path, res.status);
  return (await res.json()) as T;
}

export function fetchLobby(
  cards: readonly string[],
  heroCard: string | null,
  anomalyDbf: number | null,
): Promise<LobbyInfo> {
  return getJson<LobbyInfo>("/api/v1/lobby", [
    ["cards", cards.join(",")],
    ["hero_card", heroCard ?? ""],
    ["anomaly_dbf", anomalyDbf == null ? "" : String(anomalyDbf)],
  ]);
}

export function fetchHeroPicks(cards: readonly string[]): Promise<HeroPicks> {
  return getJson<HeroPicks>("/api/v1/hero_picks", [["cards", cards.join(",")]]);
}

export function fetchTrinketPicks(cards: readonly string[]): Promise<TrinketPicks> {
  return getJson<TrinketPicks>("/api/v1/trinket_picks", [["cards", cards.join(",")]]);
}

export function fetchComp(slug: string): Promise<CompDetail> {
  return getJson<CompDetail>(`/api/v1/comps/${encodeURIComponent(slug)}`);
}

export function fetchCardStats(dbfId: number): Promise<CardStats> {
  return getJson<CardStats>(`/api/v1/cards/${dbfId}/stats`);
}

const cardStatsCache = new Map<number, Promise<CardStats>>();

/** One request per dbf id for the life of the document; a failed one is forgotten. */
export function cachedCardStats(dbfId: number): Promise<CardStats> {
  let p = cardStatsCache.get(dbfId);
  if (!p) {
    p = fetchCardStats(dbfId);
    cardStatsCache.set(dbfId, p);
    p.catch(() => {
      if (cardStatsCache.get(dbfId) === p) cardStatsCache.delete(dbfId);
    });
  }
  return p;
}

/** Test hook: forget the memoised statistics. */
export function clearCardStatsCache(): void {
  cardStatsCache.clear();
}

async function postJson(path: string, token: string, body: unknown): Promise<void> {
  const res = await fetch(`${origins().serviceBase}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  if (res.status === 401) throw new TokenRejectedError();
  if (res.status < 200 || res.status > 299) throw new RequestError(path, res.status);
}

/** What the service says of a token before it is kept. */
export type TokenCheck = "accepted" | "rejected" | "unchecked";

/** How long the token check waits for the service. */
export const TOKEN_CHECK_PATIENCE_MS = 5000;

/**
 * One authenticated read that changes nothing: 401 means the service does not
 * know the token; no answer in time, or any other answer (an older service
 * without the request), leaves it unchecked.
 */
export async function checkToken(token: string): Promise<TokenCheck> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TOKEN_CHECK_PATIENCE_MS);
  try {
    const res = await fetch(`${origins().serviceBase}/api/v1/token`, {
      headers: { Authorization: `Bearer ${token}` },
      signal: abort.signal,
    });
    if (res.status === 401) return "rejected";
    return res.ok ? "accepted" : "unchecked";
  } catch {
    return "unchecked";
  } finally {
    clearTimeout(timer);
  }
}

export interface LobbyState {
  cards: readonly string[];
  heroCard: string | null;
  anomalyDbf: number | null;
}

export function postLobbyState(token: string, s: LobbyState): Promise<void> {
  return postJson("/api/v1/lobby/state", token, {
    cards: s.cards,
    hero_card: s.heroCard ?? "",
    anomaly_dbf: s.anomalyDbf ?? null,
  });
}

export interface MatchReport {
  placement: number | null;
  gameMode: string;
  heroCard: string | null;
  compSlug: string | null;
  anomalyDbf: number | null;
  cards: readonly string[];
  /** The history's key of the game (its seed), when known. */
  gameKey?: string | null;
}

export function postMatch(token: string, m: MatchReport): Promise<void> {
  return postJson("/api/v1/matches", token, {
    placement: m.placement ?? null,
    game_mode: m.gameMode,
    hero_card: m.heroCard ?? null,
    comp_slug: m.compSlug ?? null,
    anomaly_dbf: m.anomalyDbf ?? null,
    cards: m.cards,
    ...(m.gameKey ? { game_key: m.gameKey } : {}),
  });
}

// Picture sources tried in turn by CardImage; card ids go in as they are.
export function cardArtProxyUrl(cardId: string): string {
  return `${origins().serviceBase}/api/v1/card_art/${cardId}`;
}

export function cardImageUrl(dbfId: number): string {
  return `${origins().cardImageServiceBase}/api/v1/cards/${dbfId}/image`;
}

export function renderImageUrl(cardId: string, size = "256x"): string {
  return `${origins().renderCdnBase}/render/latest/enUS/${size}/${cardId}.png`;
}

export function origArtUrl(cardId: string): string {
  return `${origins().renderCdnBase}/orig/${cardId}.png`;
}
