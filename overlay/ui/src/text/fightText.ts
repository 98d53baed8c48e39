// Words and lines of the lobby strip and the fight odds.
import type { FightOdds, FightResult, Outcome, Range } from "../state/boardState";

export const fightText = {
  lobbyStrip: "Lobby",
  nextOpponent: "Next opponent",
  you: "You",
  dead: "Out",
  round: "round",
  lastBoard: "Last board",
  noBoardYet: "Not fought yet",
  emptyBoard: "No minions",
  win: "Win",
  tie: "Tie",
  loss: "Loss",
  deal: "Deal",
  take: "Take",
  lethal: "lethal",
  odds: "Fight odds",
  yourPart: "Your part",
  simulating: "Simulating…",
  notModelled: "not modelled:",
} as const;

/** Keyword → its one-letter mark under a minion and its name for the tooltip. */
export const keywordMarks: Record<string, { mark: string; name: string }> = {
  taunt: { mark: "T", name: "Taunt" },
  divine_shield: { mark: "S", name: "Divine Shield" },
  reborn: { mark: "R", name: "Reborn" },
  windfury: { mark: "W", name: "Windfury" },
  venomous: { mark: "V", name: "Venomous" },
  poisonous: { mark: "P", name: "Poisonous" },
  stealth: { mark: "H", name: "Stealth" },
  cleave: { mark: "C", name: "Cleave" },
  deathrattle: { mark: "D", name: "Deathrattle" },
};

/**
 * A chance as whole percent with a space before the sign ("23 %"). Only a true
 * 0 or 1 reads "0 %" or "100 %": a small chance shows as "<1 %", a near
 * certainty as ">99 %", so the line never claims more than the runs showed.
 */
export function chance(p: number): string {
  if (!Number.isFinite(p) || p <= 0) return "0 %";
  if (p >= 1) return "100 %";
  if (p < 0.005) return "<1 %";
  if (p >= 0.995) return ">99 %";
  return `${Math.round(p * 100)} %`;
}

/** "Lost 7", "Won 3", "Tied". */
export function resultText(r: FightResult): string {
  if (r.outcome === "tie") return "Tied";
  return `${r.outcome === "win" ? "Won" : "Lost"} ${r.damage}`;
}

/** "Lost 7 · round 6". */
export function resultLine(r: FightResult): string {
  return `${resultText(r)} · ${fightText.round} ${r.round}`;
}

const toOutcome: Record<Outcome, string> = { win: "to win", tie: "to tie", loss: "to lose" };

/** "Lost 7 — 23 % to lose": the result beside what was predicted for it. */
export function predictedLine(r: FightResult, odds: FightOdds): string {
  return `${resultText(r)} — ${chance(odds[r.outcome])} ${toOutcome[r.outcome]}`;
}

/** A damage range from its 10th to its 90th percentile: "2–8", or "5" when they meet. */
export function damageRange(r: Range): string {
  const lo = Math.round(r.p10);
  const hi = Math.round(r.p90);
  return lo === hi ? String(lo) : `${lo}–${hi}`;
}

/** Health and armour in words, for a player's tooltip: "32 health, 5 armour". */
export function healthText(health: number | null, armor: number): string {
  if (health === null) return "health unknown";
  return armor > 0 ? `${health} health, ${armor} armour` : `${health} health`;
}
