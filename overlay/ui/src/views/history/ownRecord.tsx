// The player's own record with each offered hero, from the local history.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../bridge/bridge";
import { DEFAULT_OWN_MIN_GAMES } from "../../state/ownMinGames";
import { gamesText } from "../../text/sample";

/**
 * Below this many games the player's own figures are "few games", never a
 * ranking, unless the player chose another minimum (settings "own_min_games").
 */
export const OWN_RECORD_MIN_GAMES = DEFAULT_OWN_MIN_GAMES;

export interface OwnRecord {
  games: number;
  average: number;
}

export function readOwnRecords(raw: unknown, count: number): (OwnRecord | null)[] {
  const list = Array.isArray(raw) ? raw : [];
  return Array.from({ length: count }, (_, i) => {
    const r = list[i] as Record<string, unknown> | null | undefined;
    if (!r || typeof r !== "object") return null;
    const { games, average } = r;
    if (typeof games !== "number" || games < 1 || typeof average !== "number") return null;
    return { games, average };
  });
}

/** "You 3.4 · 7 games", "You · few games · 2"; null when the player has no record with the hero. */
export function ownRecordText(
  r: OwnRecord | null | undefined,
  minGames = OWN_RECORD_MIN_GAMES,
): string | null {
  if (!r) return null;
  if (r.games < minGames) return `You · few games · ${r.games}`;
  return `You ${r.average.toFixed(1)} · ${gamesText(r.games)}`;
}

/** Asks the core once per offer; without an answer every entry stays null. */
export function useOwnRecords(cardIds: readonly string[]): (OwnRecord | null)[] {
  const key = cardIds.join(",");
  const [records, setRecords] = useState<(OwnRecord | null)[]>([]);
  useEffect(() => {
    let cancelled = false;
    setRecords([]);
    if (cardIds.length === 0) return;
    invoke("get_hero_records", { heroes: [...cardIds] }).then(
      (raw) => !cancelled && setRecords(readOwnRecords(raw, cardIds.length)),
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [key]);
  return records;
}
