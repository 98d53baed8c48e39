// The odds of the fight under way: win, tie and loss as one bar with their
// percentages, the damage each side may take, and, once the fight is decided,
// the result beside what was predicted for it.
import type { BoardState } from "../../state/boardState";
import { chance, damageRange, fightText, predictedLine } from "../../text/fightText";
import { colors } from "../../theme/colors";
import { outcomeColor } from "./LobbyStrip";

export interface FightOddsBarProps {
  board: BoardState;
  /** A card's name when it is known, else its id. */
  cardName?: (cardId: string) => string;
}

const TIE_COLOR = "#8b8f98";

export function FightOddsBar({ board, cardName = (id) => id }: FightOddsBarProps) {
  const odds = board.odds;
  if (!odds || odds.round !== board.round) return null;
  const result = board.lastResult?.round === odds.round ? board.lastResult : null;
  const parts = [
    { key: "win", label: fightText.win, p: odds.win, color: outcomeColor.win },
    { key: "tie", label: fightText.tie, p: odds.tie, color: TIE_COLOR },
    { key: "loss", label: fightText.loss, p: odds.loss, color: outcomeColor.loss },
  ] as const;
  const unmodeled = odds.unmodeled.map(cardName).join(", ");

  return (
    <section data-testid="fight-odds" data-round={odds.round} data-modeled={String(odds.modeled)}>
      <div class="flex h-[6px] w-full overflow-hidden rounded-full bg-surface-low">
        {parts.map((s) => (
          <span
            key={s.key}
            data-part={s.key}
            style={{ width: `${s.p * 100}%`, background: s.color }}
            class={odds.modeled ? "" : "opacity-60"}
          />
        ))}
      </div>
      <div class="tabular mt-1 flex flex-wrap items-baseline gap-x-2 text-[11px]">
        {board.teamPart && (
          <span data-testid="odds-part" class="whitespace-nowrap text-text-dim">
            {fightText.yourPart}:
          </span>
        )}
        {parts.map((s) => (
          <span key={s.key} data-odds={s.key} class="whitespace-nowrap">
            <span class="text-text-dim">{s.label}</span>{" "}
            <b class="font-bold" style={{ color: s.color }}>
              {chance(s.p)}
            </b>
          </span>
        ))}
        {result ? (
          <span
            data-testid="fight-predicted"
            class="ml-auto font-semibold whitespace-nowrap"
            style={{ color: outcomeColor[result.outcome] }}
          >
            {predictedLine(result, odds)}
          </span>
        ) : (
          <span class="ml-auto flex gap-2 whitespace-nowrap text-text-dim">
            {odds.damageDealt && (
              <span data-testid="damage-dealt">
                {fightText.deal} <b class="text-text-main">{damageRange(odds.damageDealt)}</b>
              </span>
            )}
            {odds.damageTaken && (
              <span data-testid="damage-taken">
                {fightText.take} <b class="text-text-main">{damageRange(odds.damageTaken)}</b>
              </span>
            )}
          </span>
        )}
      </div>
      {(lethal(odds.lethalDealt) || lethal(odds.lethalTaken)) && !result && (
        <div data-testid="lethal" class="tabular text-[10px] text-text-dim">
          {lethal(odds.lethalDealt) && (
            <span>
              {fightText.deal} {fightText.lethal}{" "}
              <b style={{ color: outcomeColor.win }}>{chance(odds.lethalDealt!)}</b>
            </span>
          )}
          {lethal(odds.lethalDealt) && lethal(odds.lethalTaken) && " · "}
          {lethal(odds.lethalTaken) && (
            <span>
              {fightText.take} {fightText.lethal}{" "}
              <b style={{ color: outcomeColor.loss }}>{chance(odds.lethalTaken!)}</b>
            </span>
          )}
        </div>
      )}
      {!odds.modeled && (
        <div
          data-testid="not-modelled"
          title={unmodeled}
          class="truncate text-[10px]"
          style={{ color: colors.rankMid }}
        >
          {fightText.notModelled} {unmodeled}
        </div>
      )}
    </section>
  );
}

function lethal(p: number | null): boolean {
  return p !== null && p > 0;
}
