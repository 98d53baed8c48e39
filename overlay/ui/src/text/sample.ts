// How many games a figure rests on, in the words every view uses.

/** "1 game", "7 games". */
export function gamesText(games: number): string {
  return `${games} ${games === 1 ? "game" : "games"}`;
}

/**
 * The sample under a figure: "7 games" when the figure stands, "few games · 2"
 * when it rests on fewer games than the threshold; null when there are none.
 */
export function sampleText(games: number | null | undefined, sound: boolean): string | null {
  if (games == null || !Number.isFinite(games) || games <= 0) return null;
  return sound ? gamesText(games) : `few games · ${games}`;
}
