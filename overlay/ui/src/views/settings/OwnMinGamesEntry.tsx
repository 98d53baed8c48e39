// How many games the player's own record with a hero needs before its figures
// count; fewer show as "few games".
import { OWN_MIN_GAMES_RANGE, saveOwnMinGames, useOwnMinGames } from "../../state/ownMinGames";

export const ownMinGamesText = {
  label: "Own records: figures from",
  fewer: "Fewer",
  more: "More",
  games: (n: number) => (n === 1 ? "1 game" : `${n} games`),
};

export function OwnMinGamesEntry() {
  const games = useOwnMinGames();
  const step = (by: number) => {
    const next = Math.min(OWN_MIN_GAMES_RANGE.max, Math.max(OWN_MIN_GAMES_RANGE.min, games + by));
    if (next !== games) saveOwnMinGames(next).catch(() => {});
  };
  const stepClass =
    "h-5 min-w-5 px-1 rounded border border-border-subtle bg-surface-low/60 text-[12px] leading-none transition hover:bg-surface-high disabled:opacity-40";
  return (
    <div class="flex items-center justify-between gap-2" data-testid="own-min-games">
      <span class="min-w-0 text-[12px] text-text-dim">{ownMinGamesText.label}</span>
      <span class="flex shrink-0 items-center gap-1">
        <button
          type="button"
          class={stepClass}
          aria-label={ownMinGamesText.fewer}
          disabled={games <= OWN_MIN_GAMES_RANGE.min}
          onClick={() => step(-1)}
        >
          −
        </button>
        <span
          class="tabular min-w-14 text-center text-[12px] font-semibold"
          data-testid="own-min-games-value"
        >
          {ownMinGamesText.games(games)}
        </span>
        <button
          type="button"
          class={stepClass}
          aria-label={ownMinGamesText.more}
          disabled={games >= OWN_MIN_GAMES_RANGE.max}
          onClick={() => step(1)}
        >
          +
        </button>
      </span>
    </div>
  );
}
