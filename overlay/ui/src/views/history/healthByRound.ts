// A finished game's health by round, from the fights the history keeps.

export interface HistoryFight {
  round: number;
  outcome: "win" | "loss" | "tie";
  damage: number;
  /** The player's health and armour as the fight began; null when the log did not say. */
  health: number | null;
  armor: number | null;
}

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** The fights of one game as the core sends them, malformed ones left out, by round. */
export function readFights(raw: unknown): HistoryFight[] {
  if (!Array.isArray(raw)) return [];
  const out: HistoryFight[] = [];
  for (const f of raw) {
    if (!f || typeof f !== "object") continue;
    const r = f as Record<string, unknown>;
    const round = num(r.round);
    const outcome = r.outcome;
    if (round === null || (outcome !== "win" && outcome !== "loss" && outcome !== "tie")) continue;
    out.push({
      round,
      outcome,
      damage: Math.max(0, num(r.damage) ?? 0),
      health: num(r.health),
      armor: num(r.armor),
    });
  }
  return out.sort((a, b) => a.round - b.round);
}

export interface HealthPoint {
  round: number;
  /** Health and armour together, after the round's fight. */
  total: number;
}

/**
 * Health and armour after each round's fight, starting with what the player had
 * before the first one (round 0). A fight whose starting health the log did not
 * give follows on from the previous round's total.
 */
export function healthByRound(fights: readonly HistoryFight[]): HealthPoint[] {
  const points: HealthPoint[] = [];
  let total: number | null = null;
  for (const f of fights) {
    const before = f.health !== null ? f.health + (f.armor ?? 0) : total;
    if (before === null) continue;
    if (points.length === 0) points.push({ round: 0, total: before });
    total = Math.max(0, before - (f.outcome === "loss" ? f.damage : 0));
    points.push({ round: f.round, total });
  }
  return points;
}

/** The points in a `width` × `height` box: rounds left to right, 0 health at the bottom. */
export function healthLine(
  points: readonly HealthPoint[],
  width: number,
  height: number,
  pad = 2,
): { x: number; y: number }[] {
  if (points.length === 0) return [];
  const lastRound = Math.max(1, points[points.length - 1].round);
  const top = Math.max(1, ...points.map((p) => p.total));
  return points.map((p) => ({
    x: pad + (p.round * (width - 2 * pad)) / lastRound,
    y: pad + ((top - p.total) * (height - 2 * pad)) / top,
  }));
}
