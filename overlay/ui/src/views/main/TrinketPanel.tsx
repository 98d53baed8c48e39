import { StatsFailureLine } from "../../components/StatsFailureLine";
import { CloseButton, Panel, SectionLabel } from "../../components/widgets";
import type { StatsFailure } from "../../service/statsRequest";
import type { TrinketPick } from "../../service/types";
import { formatAvg, formatCount, formatPercent, placementColor, DASH } from "../../text/format";
import { uiText } from "../../text/uiText";
import { rings } from "../../theme/colors";
import { bestIndex } from "./rules";

export function TrinketPanel({
  trinkets,
  failure = null,
  onRetry = () => {},
  onClose,
}: {
  trinkets: TrinketPick[];
  failure?: StatsFailure | null;
  onRetry?: () => void;
  /** Puts the panel away for this offer. */
  onClose?: () => void;
}) {
  const best = bestIndex(trinkets);
  return (
    <Panel data-testid="trinket-panel" class="w-[300px] max-w-full p-2">
      <div class="flex items-start">
        <SectionLabel class="flex-1">{uiText.trinketOffer}</SectionLabel>
        {onClose && <CloseButton onClick={onClose} />}
      </div>
      {failure && <StatsFailureLine failure={failure} onRetry={onRetry} />}
      <div class="space-y-1">
        {trinkets.map((t, i) => {
          const avg = t.stats?.avg_placement ?? null;
          const dp = t.stats?.data_points;
          return (
            <div
              key={t.card_id + i}
              data-testid="trinket-row"
              data-best={i === best ? "1" : undefined}
              class="flex items-center gap-2 rounded-md border bg-surface-low/60 px-2 py-1.5"
              style={{
                borderColor: i === best ? rings.bestTrinketBorder : "var(--color-border-subtle)",
              }}
            >
              <div class="min-w-0 flex-1">
                <div class="flex items-center gap-1.5">
                  <span class="min-w-0 truncate text-[13px] font-semibold">{t.name}</span>
                  {i === best && (
                    <span class="text-[10px] font-black text-accent-gold uppercase">
                      {uiText.best}
                    </span>
                  )}
                </div>
                <div class="tabular text-[10px] text-text-dim">
                  {uiText.pickRate} {formatPercent(t.stats?.pick_rate)} ·{" "}
                  {dp == null ? DASH : `${formatCount(dp)} ${uiText.games}`}
                </div>
              </div>
              <div class="text-right">
                <div class="tabular text-[16px] font-bold" style={{ color: placementColor(avg) }}>
                  {formatAvg(avg)}
                </div>
                <div class="text-[9px] text-text-dim uppercase">{uiText.avg}</div>
              </div>
            </div>
          );
        })}
      </div>
    </Panel>
  );
}
