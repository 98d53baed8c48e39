import { SiteFooter } from "../../components/grips";
import { Panel, SectionLabel, TribeChip } from "../../components/widgets";
import { DASH } from "../../text/format";
import { uiText } from "../../text/uiText";
import { colors } from "../../theme/colors";
import { OverlayHeader, type HeaderActions } from "./OverlayHeader";

export function placeColor(place: number | null): string {
  return place != null && place <= 4 ? colors.rankGood : colors.rankBad;
}

export function MatchEndPanel({
  finalPlace,
  heroName,
  tribes,
  actions,
}: {
  finalPlace: number | null;
  heroName: string | null;
  tribes: readonly string[];
  actions: HeaderActions;
}) {
  return (
    <Panel data-testid="end-panel" class="w-[300px] max-w-full">
      <OverlayHeader state={uiText.stateEnd} actions={actions} />
      <div class="space-y-2.5 px-2 pt-2">
        <div class="flex items-end gap-4">
          <div>
            <SectionLabel>{uiText.placement}</SectionLabel>
            <div
              data-testid="final-place"
              class="tabular text-[36px] leading-none font-black italic"
              style={{ color: placeColor(finalPlace) }}
            >
              {finalPlace == null ? DASH : `#${finalPlace}`}
            </div>
          </div>
          {heroName && (
            <div class="min-w-0">
              <SectionLabel>{uiText.hero}</SectionLabel>
              {/* A long name wraps rather than being cut. */}
              <div data-testid="end-hero" class="text-[14px] font-semibold">
                {heroName}
              </div>
            </div>
          )}
        </div>
        {tribes.length > 0 && (
          <section>
            <SectionLabel>{uiText.finalBoardTribes}</SectionLabel>
            <div class="flex flex-wrap gap-1">
              {tribes.map((t) => (
                <TribeChip key={t} tribe={t} />
              ))}
            </div>
          </section>
        )}
      </div>
      <div class="px-2 pb-1">
        <SiteFooter />
      </div>
    </Panel>
  );
}
