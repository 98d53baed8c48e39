// The comp window: the guide of the comp chosen last in the main overlay.
import { useEffect, useState } from "preact/hooks";
import { closeOverlayWindow, subscribe } from "../../bridge/bridge";
import { CardImage } from "../../components/CardImage";
import { DragHandle, SiteFooter } from "../../components/grips";
import { CloseButton, Panel, PowerLevelBadge, SectionLabel } from "../../components/widgets";
import { StatsFailureLine } from "../../components/StatsFailureLine";
import { fetchComp } from "../../service/client";
import { useStatsRequest } from "../../service/statsRequest";
import type { CompCard, CompDetail } from "../../service/types";
import { formatAvg, formatPercent, placementColor } from "../../text/format";
import { uiText } from "../../text/uiText";
import { tierTextColors } from "../../theme/colors";
import { announcedSlug, byTier } from "./compLogic";

export function CompGuide({ initialSlug }: { initialSlug: string | null }) {
  const [slug, setSlug] = useState<string | null>(initialSlug || null);
  const [comp, setComp] = useState<CompDetail | null>(null);
  const [zoomed, setZoomed] = useState<CompCard | null>(null);

  useEffect(
    () =>
      subscribe("kvn://active-comp", (payload) => {
        const next = announcedSlug(payload);
        if (next !== null) setSlug(next);
      }),
    [],
  );

  useEffect(() => {
    setComp(null);
    setZoomed(null);
  }, [slug]);
  const request = useStatsRequest(slug ? () => fetchComp(slug) : null, [slug], {
    answer: (c) => setComp(c && typeof c === "object" ? c : null),
  });

  const title = comp?.name || (request.failure ? "" : uiText.loading);
  const core = comp ? byTier(comp.core_cards) : [];
  const addOns = comp ? byTier(comp.addon_cards) : [];
  // Every list of the answer may be missing: the guide shows what there is.
  const tips = Array.isArray(comp?.tips) ? comp.tips : [];
  const stats = comp?.stats ?? null;

  return (
    <Panel class="relative flex h-screen flex-col overflow-hidden" data-testid="comp-guide">
      <div class="flex shrink-0 items-center gap-2 border-b border-border-subtle px-2 py-1.5">
        <DragHandle />
        {comp && <PowerLevelBadge level={comp.power_level} />}
        <div class="min-w-0 flex-1 truncate text-[13px] font-semibold" data-testid="comp-title">
          {title}
        </div>
        <CloseButton onClick={closeOverlayWindow} />
      </div>
      {!comp && request.failure && (
        <StatsFailureLine failure={request.failure} onRetry={request.retry} class="px-2 pt-2" />
      )}

      {comp && (
        <div class="@container min-h-0 flex-1 overflow-y-auto" data-testid="comp-body">
          <div class="px-2">
            <div class="tabular flex items-baseline gap-3 border-b border-border-subtle py-2 text-[12px]">
              <span
                class="text-[18px] font-bold"
                style={{ color: placementColor(stats?.avg_placement) }}
                data-testid="comp-avg"
              >
                {formatAvg(stats?.avg_placement)}
              </span>
              <span class="text-text-dim">
                {uiText.top1} <b class="text-text-main">{formatPercent(stats?.first_place_rate)}</b>
              </span>
              <span class="text-text-dim">
                {uiText.top4} <b class="text-text-main">{formatPercent(stats?.top4_rate)}</b>
              </span>
            </div>

            {core.length > 0 && (
              <CardSection title={uiText.coreCards} cards={core} onZoom={setZoomed} testId="core" />
            )}
            {addOns.length > 0 && (
              <CardSection
                title={uiText.addOns}
                cards={addOns}
                onZoom={setZoomed}
                testId="addons"
              />
            )}
            {tips.length > 0 && (
              <div class="pt-2" data-testid="tips">
                <SectionLabel>{uiText.howToPlay}</SectionLabel>
                {tips.map((t, i) => (
                  <div key={i} class="mb-2 text-[13px] leading-relaxed text-text-dim">
                    {t.when_to_commit && (
                      <div>
                        <span class="text-[11px] font-bold text-accent-gold uppercase">
                          {uiText.whenToCommit}
                        </span>{" "}
                        {t.when_to_commit}
                      </div>
                    )}
                    <div class="text-text-main/90">{t.tip}</div>
                    {t.author && <div class="text-[11px]">— {t.author}</div>}
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      )}
      {!comp && <div class="flex-1" />}

      <div class="shrink-0 px-2 pb-1">
        <SiteFooter />
      </div>

      {zoomed && (
        <div
          class="pointer-events-none fixed inset-0 z-50 flex flex-col items-center justify-center bg-black/55 p-4"
          data-testid="zoom-layer"
        >
          <CardImage
            cardId={zoomed.card_id}
            dbfId={zoomed.dbf_id}
            name={zoomed.name}
            class="card-shadow max-h-[88vh] max-w-full object-contain"
          />
          <div class="mt-2 text-[13px] font-semibold text-text-main">{zoomed.name}</div>
        </div>
      )}
    </Panel>
  );
}

function CardSection({
  title,
  cards,
  onZoom,
  testId,
}: {
  title: string;
  cards: CompCard[];
  onZoom: (update: (z: CompCard | null) => CompCard | null) => void;
  testId: string;
}) {
  return (
    <div class="pt-2">
      <SectionLabel>{title}</SectionLabel>
      <div class="grid grid-cols-2 gap-2 @sm:grid-cols-3" data-testid={`grid-${testId}`}>
        {cards.map((c, i) => (
          <div
            key={`${c.card_id}-${i}`}
            class="min-w-0"
            data-card={c.card_id}
            onMouseEnter={() => onZoom(() => c)}
            onMouseLeave={() => onZoom((z) => (z === c ? null : z))}
          >
            <div class="flex aspect-[3/4] cursor-zoom-in items-center justify-center">
              <CardImage
                cardId={c.card_id}
                dbfId={c.dbf_id}
                name={c.name}
                class="card-grow h-full w-full object-contain hover:scale-105"
              />
            </div>
            <div class="flex items-baseline gap-1">
              {c.tech_level != null && (
                <span
                  class="tabular text-[10px] font-black"
                  style={{ color: tierTextColors[c.tech_level] }}
                >
                  T{c.tech_level}
                </span>
              )}
              <span class="truncate text-[11px] text-text-dim">{c.name}</span>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
