// The player's own minimum of games (settings "own_min_games"): below it, the
// figures of the player's own records with a hero show as "few games".
import { useEffect, useState } from "preact/hooks";
import { invoke, subscribe } from "../bridge/bridge";

export const DEFAULT_OWN_MIN_GAMES = 3;
export const OWN_MIN_GAMES_RANGE = { min: 1, max: 100 } as const;

/** A whole number within the range, else null. */
export function ownMinGamesOf(value: unknown): number | null {
  return typeof value === "number" &&
    Number.isInteger(value) &&
    value >= OWN_MIN_GAMES_RANGE.min &&
    value <= OWN_MIN_GAMES_RANGE.max
    ? value
    : null;
}

/** The minimum a "get_settings" answer holds, or the default. */
export function readOwnMinGames(settings: unknown): number {
  const s = settings as { own_min_games?: unknown } | null | undefined;
  return ownMinGamesOf(s?.own_min_games) ?? DEFAULT_OWN_MIN_GAMES;
}

/** The minimum, from the settings and then as any window changes it. */
export function useOwnMinGames(): number {
  const [games, setGames] = useState(DEFAULT_OWN_MIN_GAMES);
  useEffect(() => {
    let live = true;
    invoke("get_settings").then(
      (s) => live && setGames(readOwnMinGames(s)),
      () => {},
    );
    const stop = subscribe("kvn://own-min-games", (n) => {
      const v = ownMinGamesOf(n);
      if (live && v !== null) setGames(v);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return games;
}

export function saveOwnMinGames(games: number): Promise<unknown> {
  return invoke("set_own_min_games", { games });
}
