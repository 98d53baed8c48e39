// The pool window: every minion the lobby's tavern can offer, by tier and type.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { closeOverlayWindow, invoke, subscribe } from "../../bridge/bridge";
import { CardImage } from "../../components/CardImage";
import { DragHandle, SiteFooter } from "../../components/grips";
import { CloseButton, FilterChip, Panel, TierChip } from "../../components/widgets";
import { StatsFailureLine } from "../../components/StatsFailureLine";
import { cachedCardStats, fetchComp, fetchLobby } from "../../service/client";
import { useStatsRequest } from "../../service/statsRequest";
import { formatAvg, formatCount, placementColor, tribeLabel } from "../../text/format";
import { uiText } from "../../text/uiText";
import { colors, raceColor, rings, tierRingColors, tierTextColors } from "../../theme/colors";
import {
  cardMark,
  EMPTY_MATCH,
  foldPoolEvent,
  keepFilters,
  matchFromSnapshot,
  poolSections,
  poolTiers,
  poolTypes,
  PreviewTracker,
  seenFromQuery,
  shownCount,
  type Pool,
  type PoolCard,
  type PoolMatch,
  type Preview,
} from "./poolLogic";

export const POOL_DELAY_MS = 300;

const ALL_COLOR = "#d8c3ad";

export function MinionPool() {
  const [match, setMatch] = useState<PoolMatch>(EMPTY_MATCH);
  const [compSlug, setCompSlug] = useState<string | null>(null);
  const [compCards, setCompCards] = useState<ReadonlySet<number>>(new Set());
  const [pool, setPool] = useState<Pool | null>(null);
  const [filters, setFilters] = useState<{ tier: number | null; tribe: string | null }>({
    tier: null,
    tribe: null,
  });
  const [preview, setPreview] = useState<Preview | null>(null);

  // Start from the app's snapshot, then follow the game from there.
  useEffect(() => {
    let cancelled = false;
    invoke("get_game_snapshot").then(
      (snap) => {
        if (cancelled) return;
        const s = matchFromSnapshot(snap);
        setMatch(s.match);
        setCompSlug(s.compSlug);
      },
      () => {
        if (cancelled) return;
        const seen = seenFromQuery(window.location.search);
        if (seen.length) setMatch({ seen, shopNow: new Set() });
      },
    );
    const offEvent = subscribe("kvn://event", (e) => setMatch((m) => foldPoolEvent(m, e)));
    const offComp = subscribe("kvn://active-comp", (slug) =>
      setCompSlug(typeof slug === "string" ? slug : null),
    );
    return () => {
      cancelled = true;
      offEvent();
      offComp();
    };
  }, []);

  useEffect(() => {
    if (!compSlug) {
      setCompCards(new Set());
      return;
    }
    let cancelled = false;
    fetchComp(compSlug).then(
      (c) => {
        if (cancelled) return;
        const cards = [...(c.core_cards ?? []), ...(c.addon_cards ?? [])];
        setCompCards(new Set(cards.map((x) => x.dbf_id)));
      },
      () => !cancelled && setCompCards(new Set()),
    );
    return () => {
      cancelled = true;
    };
  }, [compSlug]);

  const seen = match.seen;
  useEffect(() => {
    if (seen.length === 0) setPool(null);
  }, [seen]);
  const poolRequest = useStatsRequest(
    seen.length > 0 ? () => fetchLobby(seen, null, null) : null,
    [seen],
    { answer: (l) => setPool(l?.pool && typeof l.pool === "object" ? l.pool : {}) },
    POOL_DELAY_MS,
  );

  const tiers = useMemo(() => poolTiers(pool), [pool]);
  const types = useMemo(() => poolTypes(pool, tribeLabel), [pool]);
  // A filter whose tier or type left the pool is cleared.
  const kept = keepFilters(tiers, types, filters);
  useEffect(() => {
    if (kept !== filters) setFilters(kept);
  }, [kept, filters]);
  const sections = poolSections(pool, kept.tier, kept.tribe);
  const count = shownCount(sections);

  const tracker = useRef<PreviewTracker | null>(null);
  tracker.current ??= new PreviewTracker(cachedCardStats, setPreview);
  useEffect(() => () => tracker.current?.dispose(), []);

  return (
    <Panel class="relative flex h-screen flex-col overflow-hidden" data-testid="minion-pool">
      <div class="flex shrink-0 items-center gap-2 border-b border-border-subtle px-2 py-1.5">
        <DragHandle />
        <span class="text-[11px] font-bold tracking-[0.14em] text-accent-gold uppercase">
          {uiText.brand}
        </span>
        <span class="h-3 w-px bg-border-subtle" />
        <span class="min-w-0 flex-1 truncate text-[11px] text-text-dim uppercase">
          {uiText.minionPoolTitle}
        </span>
        {count > 0 && (
          <span class="tabular text-[12px] font-bold text-text-dim" data-testid="shown-count">
            {count}
          </span>
        )}
        <CloseButton onClick={closeOverlayWindow} />
      </div>

      {tiers.length > 0 && (
        <div class="flex shrink-0 flex-wrap gap-1 px-2 pt-2" data-testid="tier-row">
          <FilterChip
            active={kept.tier === null}
            color={ALL_COLOR}
            onClick={() => setFilters({ ...kept, tier: null })}
          >
            {uiText.allTiers}
          </FilterChip>
          {tiers.map((t) => (
            <TierChip
              key={t}
              tier={t}
              active={kept.tier === t}
              onClick={() => setFilters({ ...kept, tier: kept.tier === t ? null : t })}
            />
          ))}
        </div>
      )}

      {types.length > 0 && (
        <div class="flex shrink-0 flex-wrap gap-1 px-2 pt-1.5" data-testid="type-row">
          <FilterChip
            active={kept.tribe === null}
            color={ALL_COLOR}
            onClick={() => setFilters({ ...kept, tribe: null })}
          >
            {uiText.allTribes}
          </FilterChip>
          {types.map((t) => (
            <FilterChip
              key={t}
              active={kept.tribe === t}
              color={raceColor(t)}
              onClick={() => setFilters({ ...kept, tribe: kept.tribe === t ? null : t })}
            >
              <span class="h-1.5 w-1.5 rounded-full" style={{ background: raceColor(t) }} />
              {tribeLabel(t)}
            </FilterChip>
          ))}
        </div>
      )}

      <div
        class="min-h-0 flex-1 overflow-y-auto px-2 pt-1"
        data-testid="pool-body"
        onMouseLeave={() => tracker.current?.leaveBody()}
      >
        {tiers.length === 0 ? (
          <div class="py-6 text-center text-[12px] text-text-dim" data-testid="pool-empty">
            {seen.length === 0 ? (
              uiText.detecting
            ) : poolRequest.failure && !pool ? (
              <StatsFailureLine failure={poolRequest.failure} onRetry={poolRequest.retry} />
            ) : (
              uiText.loading
            )}
          </div>
        ) : (
          sections.map((s) => (
            <section key={s.tier} class="border-b border-border-subtle py-2" data-tier={s.tier}>
              <div class="mb-1.5 flex items-baseline gap-2">
                <span
                  class="tabular border-l-2 pl-1.5 text-[11px] font-black"
                  style={{
                    color: tierTextColors[s.tier],
                    borderColor: tierRingColors[s.tier] ?? "currentColor",
                  }}
                >
                  T{s.tier}
                </span>
                <span class="tabular text-[11px] text-text-dim">{s.cards.length}</span>
              </div>
              <div class="grid grid-cols-3 gap-1.5">
                {s.cards.map((c) => (
                  <PoolCardButton
                    key={c.card_id}
                    card={c}
                    mark={cardMark(c, compCards, match.shopNow)}
                    tracker={tracker.current!}
                  />
                ))}
              </div>
            </section>
          ))
        )}
      </div>

      <div class="shrink-0 px-2 pb-1">
        <SiteFooter />
      </div>

      {preview && (
        <div
          class="pointer-events-none fixed inset-0 z-50 flex flex-col items-center justify-center bg-black/60 p-4"
          data-testid="preview-layer"
        >
          <CardImage
            cardId={preview.card.card_id}
            dbfId={preview.card.dbf_id}
            name={preview.card.name}
            class="card-shadow max-h-[76vh] max-w-full object-contain"
          />
          <div
            class="tabular mt-2 flex items-baseline gap-1.5 text-[12px]"
            data-testid="preview-stats"
          >
            <PreviewLine preview={preview} />
          </div>
        </div>
      )}
    </Panel>
  );
}

function PreviewLine({ preview }: { preview: Preview }) {
  const s = preview.stats;
  if (s === "loading") return <span class="text-text-dim">{uiText.loading}</span>;
  if (s === null) return <span class="text-text-dim">{uiText.noData}</span>;
  return (
    <>
      <span class="text-[15px] font-bold" style={{ color: placementColor(s.avg_placement) }}>
        {formatAvg(s.avg_placement)}
      </span>
      <span class="text-[10px] text-text-dim uppercase">{uiText.avg}</span>
      {s.data_points != null && (
        <span class="text-text-dim">
          · {formatCount(s.data_points)} {uiText.games}
        </span>
      )}
    </>
  );
}

function PoolCardButton({
  card,
  mark,
  tracker,
}: {
  card: PoolCard;
  mark: ReturnType<typeof cardMark>;
  tracker: PreviewTracker;
}) {
  const style =
    mark === "buy"
      ? { boxShadow: rings.poolBuy }
      : mark === "comp"
        ? { boxShadow: rings.poolComp }
        : mark === "dim"
          ? { opacity: 0.4 }
          : undefined;
  return (
    <button
      type="button"
      class="relative flex aspect-[3/4] cursor-zoom-in items-center justify-center rounded-[6px] outline-none"
      style={style}
      data-card={card.card_id}
      data-mark={mark}
      onMouseEnter={() => tracker.enter(card)}
      onFocus={() => tracker.enter(card)}
      onMouseLeave={() => tracker.leave(card)}
      onBlur={() => tracker.leave(card)}
    >
      <CardImage
        cardId={card.card_id}
        dbfId={card.dbf_id}
        name={card.name}
        class="card-grow h-full w-full object-contain hover:scale-[1.06]"
      />
      {mark === "buy" && (
        <span
          class="absolute top-0.5 right-0.5 rounded-[4px] px-1 text-[8px] font-black text-black"
          style={{ background: colors.accentGold }}
        >
          {uiText.buy}
        </span>
      )}
    </button>
  );
}
