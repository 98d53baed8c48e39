import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { CardImage } from "../../components/CardImage";
import { SiteFooter } from "../../components/grips";
import { StatsFailureLine } from "../../components/StatsFailureLine";
import {
  Panel,
  PowerLevelBadge,
  SectionLabel,
  TribeChip,
  TribeDot,
} from "../../components/widgets";
import type { StatsFailure } from "../../service/statsRequest";
import type { Counter } from "../../state/matchState";
import type { CompSummary, LobbyInfo } from "../../service/types";
import { formatAvg, formatPercent, placementColor, tribeLabel } from "../../text/format";
import { counterLabel, uiText } from "../../text/uiText";
import { rings } from "../../theme/colors";
import { OverlayHeader, type HeaderActions } from "./OverlayHeader";
import { buyNow, counterValue, filterComps, poolTotal, type ActiveComp } from "./rules";

export interface LobbyPanelProps {
  class?: string;
  lobby: LobbyInfo | null;
  /** Why there is no lobby answer, shown in place of the tribes. */
  failure?: StatsFailure | null;
  onRetry?: () => void;
  activeComp: ActiveComp | null;
  shop: readonly string[];
  owned: readonly string[];
  counters: Readonly<Record<string, Counter>>;
  techLevel: number;
  actions: HeaderActions;
  onOpenComp: (slug: string) => void;
  onOpenPool: () => void;
  /** Rows of the lobby and its fights, right under the header. */
  fights?: ComponentChildren;
}

export function LobbyPanel(p: LobbyPanelProps) {
  const [filter, setFilter] = useState<string | null>(null);
  const buy = buyNow(p.activeComp, p.shop, p.owned);
  const tribes = Array.isArray(p.lobby?.tribes) ? p.lobby.tribes : [];
  const viable = Array.isArray(p.lobby?.comps?.viable) ? p.lobby.comps.viable : [];
  const shownComps = filterComps(viable, filter);
  const total = poolTotal(p.lobby?.pool);
  const counterKinds = Object.keys(p.counters);
  const anomaly = p.lobby?.anomaly;

  return (
    <Panel data-testid="lobby-panel" class={`w-[300px] max-w-full ${p.class ?? ""}`}>
      <OverlayHeader state={uiText.stateLobby} techLevel={p.techLevel} actions={p.actions} />
      <div class="space-y-2.5 px-2 pt-2">
        {p.fights}
        {buy.length > 0 && p.activeComp && (
          <section
            data-testid="buy-now"
            class="rounded-md border border-[#ffc17444] bg-[#ffc1741a] p-2"
          >
            <div class="mb-1.5 flex items-center gap-2">
              <span class="section-label !mb-0 flex-1">{uiText.buyForComp}</span>
              <span class="max-w-[55%] truncate text-[10px] text-accent-gold uppercase">
                {p.activeComp.name}
              </span>
            </div>
            <div class="flex flex-wrap gap-2">
              {buy.map((c) => (
                // As wide as the picture or the name's longest word.
                <div
                  key={c.card_id}
                  data-testid="buy-card"
                  class="flex w-min min-w-[52px] flex-col items-center"
                >
                  <div
                    class="relative aspect-[3/4] w-[52px] overflow-hidden rounded-md"
                    style={{ boxShadow: rings.buyThumb }}
                  >
                    <CardImage
                      cardId={c.card_id}
                      dbfId={c.dbf_id}
                      name={c.name}
                      class="h-full w-full object-contain"
                    />
                    <span class="absolute top-0.5 right-0.5 rounded-[4px] bg-accent-gold px-0.5 text-[8px] font-black text-black">
                      {uiText.buy}
                    </span>
                  </div>
                  <div class="mt-1 text-center text-[9px] leading-tight">{c.name}</div>
                </div>
              ))}
            </div>
          </section>
        )}

        <section data-testid="tribes">
          <div class="flex items-baseline">
            <SectionLabel class="flex-1">{uiText.tribesInLobby}</SectionLabel>
            <span data-testid="tribe-count" class="tabular text-[10px] text-text-dim">
              {tribes.length > 0 ? tribes.length : p.failure ? "" : uiText.detecting}
            </span>
          </div>
          <div class="flex flex-wrap gap-1">
            {tribes.map((t) => (
              <TribeChip
                key={t}
                tribe={t}
                title={uiText.filterByTribe}
                pressed={filter === t}
                onClick={() => setFilter((f) => (f === t ? null : t))}
                style={
                  filter === null
                    ? undefined
                    : filter === t
                      ? { outline: "1px solid #ffc174" }
                      : { opacity: 0.35 }
                }
              />
            ))}
          </div>
          {p.failure && <StatsFailureLine failure={p.failure} onRetry={p.onRetry ?? (() => {})} />}
          {anomaly && (
            <div
              data-testid="anomaly"
              title={anomaly.text || anomaly.name}
              class="mt-1.5 cursor-help rounded-md border border-[#ffc17444] bg-[#ffc1741a] px-2 py-1"
            >
              <div class="text-[10px] font-black tracking-[0.1em] text-accent-gold uppercase">
                {uiText.anomaly}
              </div>
              <div class="truncate text-[12px]">{anomaly.name}</div>
            </div>
          )}
        </section>

        {counterKinds.length > 0 && (
          <section data-testid="counters">
            <SectionLabel>{uiText.counters}</SectionLabel>
            <div class="flex flex-wrap gap-1">
              {counterKinds.map((k) => (
                <span
                  key={k}
                  data-counter={k}
                  class="inline-flex items-center gap-1.5 rounded-md border border-border-subtle bg-surface-low/60 px-1.5 py-0.5 text-[11px]"
                >
                  <span class="text-text-dim">{counterLabel(k)}</span>
                  <b class="tabular font-bold">{counterValue(k, p.counters[k])}</b>
                </span>
              ))}
            </div>
          </section>
        )}

        {viable.length > 0 && (
          <section data-testid="viable-comps">
            <div class="flex items-baseline">
              <SectionLabel class="flex-1">{uiText.viableComps}</SectionLabel>
              {filter ? (
                <button
                  type="button"
                  data-testid="clear-filter"
                  class="text-[10px] font-semibold text-accent-gold"
                  onClick={() => setFilter(null)}
                >
                  {tribeLabel(filter)} · {uiText.clearFilter}
                </button>
              ) : (
                <span class="text-[10px] text-text-dim">{uiText.rankedThisLobby}</span>
              )}
            </div>
            <div class="max-h-[280px] space-y-1 overflow-y-auto">
              {shownComps.length === 0 ? (
                <div class="text-[11px] text-text-dim">{uiText.noCompsForTribe}</div>
              ) : (
                shownComps.map((c) => (
                  <CompRow key={c.slug} comp={c} onClick={() => p.onOpenComp(c.slug)} />
                ))
              )}
            </div>
          </section>
        )}

        {total > 0 && (
          <button
            type="button"
            data-testid="open-pool"
            class="flex w-full items-center justify-between rounded-md border border-border-subtle bg-surface-low/60 px-2 py-1.5 text-[12px] transition hover:bg-surface-high"
            onClick={p.onOpenPool}
          >
            <span>{uiText.openPool}</span>
            <span class="tabular font-semibold text-text-dim">{total}</span>
          </button>
        )}
      </div>
      <div class="px-2 pb-1">
        <SiteFooter />
      </div>
    </Panel>
  );
}

function CompRow({ comp, onClick }: { comp: CompSummary; onClick: () => void }) {
  const heroAvg = comp.hero?.avg_placement;
  return (
    <button
      type="button"
      data-testid="comp-row"
      data-slug={comp.slug}
      class="flex w-full items-center gap-2 rounded-md border border-border-subtle bg-surface-low/60 px-2 py-1.5 text-left transition hover:bg-surface-high"
      onClick={onClick}
    >
      <PowerLevelBadge level={comp.power_level} />
      <div class="min-w-0 flex-1">
        {/* A long name wraps (large UI scale, narrow window) rather than being cut. */}
        <div class="flex flex-wrap items-center gap-x-1.5">
          <span class="min-w-0 text-[13px] font-semibold">{comp.name}</span>
          {(comp.required_tribes ?? []).map((t) => (
            <TribeDot key={t} tribe={t} />
          ))}
        </div>
        <div class="tabular flex gap-2 text-[10px] text-text-dim">
          <span>
            {uiText.top1} {formatPercent(comp.first_place_rate)}
          </span>
          <span>
            {uiText.top4} {formatPercent(comp.top4_rate)}
          </span>
          {comp.hero && (
            <span>
              {uiText.hero}
              {heroAvg != null && (
                <>
                  {" "}
                  <b class="font-semibold" style={{ color: placementColor(heroAvg) }}>
                    {formatAvg(heroAvg)}
                  </b>
                </>
              )}
            </span>
          )}
        </div>
      </div>
      <div class="text-right">
        <div
          class="tabular text-[16px] font-bold"
          style={{ color: placementColor(comp.avg_placement) }}
        >
          {formatAvg(comp.avg_placement)}
        </div>
        <div class="text-[9px] text-text-dim uppercase">{uiText.avg}</div>
      </div>
    </button>
  );
}
