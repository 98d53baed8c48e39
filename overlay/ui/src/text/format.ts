import { colors } from "../theme/colors";

export const DASH = "—";

/** A fraction in 0..1 as a whole percentage, halves going up. */
export function formatPercent(fraction: number | null | undefined): string {
  if (fraction == null || !Number.isFinite(fraction)) return DASH;
  // Snap to a fine grid first so that 0.125 * 100 = 12.499999… still rounds up.
  const pct = Math.round(fraction * 1e6) / 1e4;
  return `${Math.floor(pct + 0.5)}%`;
}

export function formatAvg(avg: number | null | undefined): string {
  if (avg == null || !Number.isFinite(avg)) return DASH;
  return avg.toFixed(2);
}

export function formatCount(n: number): string {
  return n.toLocaleString();
}

export function tribeLabel(key: string): string {
  const k = key === "mechanical" ? "mech" : key;
  return k.charAt(0).toUpperCase() + k.slice(1);
}

export function placementColor(avg: number | null | undefined): string {
  if (avg == null || !Number.isFinite(avg)) return colors.textDim;
  if (avg < 3.8) return colors.rankGood;
  if (avg <= 4.8) return colors.rankMid;
  return colors.rankBad;
}
