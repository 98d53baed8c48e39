// A small line of one game's health by round, in the history's game list.
import { colors } from "../../theme/colors";
import { healthByRound, healthLine, type HistoryFight } from "./healthByRound";

export const HEALTH_CHART_W = 72;
export const HEALTH_CHART_H = 24;

export function HealthChart({ fights }: { fights: readonly HistoryFight[] }) {
  const points = healthByRound(fights);
  if (points.length < 2) return null;
  const line = healthLine(points, HEALTH_CHART_W, HEALTH_CHART_H);
  const last = points[points.length - 1];
  const summary = `Health by round: ${points.map((p) => p.total).join(", ")}`;
  return (
    <svg
      data-testid="health-chart"
      data-health={points.map((p) => `${p.round}:${p.total}`).join(" ")}
      viewBox={`0 0 ${HEALTH_CHART_W} ${HEALTH_CHART_H}`}
      width={HEALTH_CHART_W}
      height={HEALTH_CHART_H}
      class="shrink-0 rounded bg-surface-low"
      role="img"
      aria-label={summary}
    >
      <title>{summary}</title>
      <polyline
        fill="none"
        stroke={colors.textDim}
        stroke-width="1.2"
        stroke-linejoin="round"
        points={line.map((p) => `${p.x},${p.y}`).join(" ")}
      />
      <circle
        cx={line[line.length - 1].x}
        cy={line[line.length - 1].y}
        r="2"
        fill={last.total > 0 ? colors.rankGood : colors.rankBad}
      />
    </svg>
  );
}
