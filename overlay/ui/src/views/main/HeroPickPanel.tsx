import { SiteFooter } from "../../components/grips";
import { Panel } from "../../components/widgets";
import type { HeroPick } from "../../service/types";
import { formatAvg, formatPercent, placementColor } from "../../text/format";
import { sampleText } from "../../text/sample";
import { useOwnMinGames } from "../../state/ownMinGames";
import { uiText } from "../../text/uiText";
import { rings } from "../../theme/colors";
import {
  OWN_RECORD_MIN_GAMES,
  ownRecordText,
  useOwnRecords,
  type OwnRecord,
} from "../history/ownRecord";
import { bestIndex, heroBarWidth } from "./rules";

export function HeroPickPanel({
  heroes,
  layout,
}: {
  heroes: HeroPick[];
  layout: "row" | "column";
}) {
  const best = bestIndex(heroes);
  const row = layout === "row";
  const own = useOwnRecords(heroes.map((h) => h.card_id));
  const minGames = useOwnMinGames();
  return (
    <div
      data-testid="hero-pick"
      data-layout={layout}
      class={row ? "flex items-stretch gap-2" : "flex flex-col gap-2"}
    >
      {heroes.map((h, i) => (
        <HeroCard
          key={h.card_id + i}
          hero={h}
          best={i === best}
          column={!row}
          own={own[i]}
          minGames={minGames}
        />
      ))}
      {!row && (
        <Panel class="px-2 pb-1">
          <SiteFooter />
        </Panel>
      )}
    </div>
  );
}

function HeroCard({
  hero,
  best,
  column,
  own,
  minGames = OWN_RECORD_MIN_GAMES,
}: {
  hero: HeroPick;
  best: boolean;
  column: boolean;
  own?: OwnRecord | null;
  minGames?: number;
}) {
  const avg = hero.stats?.avg_placement ?? null;
  // Figures come with their sample; below the service's threshold only the count.
  const sample = hero.stats
    ? sampleText(hero.stats.games ?? hero.games, true)
    : sampleText(hero.games, false);
  const ownText = ownRecordText(own, minGames);
  const color = placementColor(avg);
  const bar = heroBarWidth(avg);
  return (
    <Panel
      data-testid="hero-card"
      data-best={best ? "1" : undefined}
      class="min-w-0 flex-1 basis-0 p-2"
      style={best ? { boxShadow: rings.bestHero } : undefined}
    >
      <div class="flex items-center gap-2">
        <span data-testid="hero-name" class="min-w-0 truncate text-[12px] font-semibold">
          {hero.name}
        </span>
        {best && (
          <span class="text-[10px] font-black text-accent-gold uppercase">{uiText.best}</span>
        )}
      </div>
      <div class="mt-1 flex items-baseline gap-1.5">
        <span class="section-label !mb-0">{uiText.avg}</span>
        <span data-testid="hero-avg" class="tabular text-[20px] font-bold" style={{ color }}>
          {formatAvg(avg)}
        </span>
      </div>
      <div class="mt-1 h-[3px] w-full rounded-full bg-white/10">
        {bar > 0 && (
          <div
            data-testid="hero-bar"
            class="h-full rounded-full"
            style={{ width: `${Math.round(bar * 100) / 100}%`, background: color }}
          />
        )}
      </div>
      <div class="tabular mt-1.5 flex justify-between text-[11px] text-text-dim">
        <span>
          {uiText.top1}{" "}
          <b class="font-bold text-text-main">{formatPercent(hero.stats?.top1_rate)}</b>
        </span>
        <span>
          {uiText.top4}{" "}
          <b class="font-bold text-text-main">{formatPercent(hero.stats?.top4_rate)}</b>
        </span>
      </div>
      {sample && (
        <div
          data-testid="hero-games"
          data-few={hero.stats ? undefined : ""}
          class="tabular mt-1 text-[10px] text-text-dim"
        >
          {sample}
        </div>
      )}
      {ownText && (
        <div
          data-testid="hero-own"
          class="tabular mt-1 text-[11px] font-semibold"
          style={{
            color: own && own.games >= minGames ? placementColor(own.average) : undefined,
          }}
        >
          {ownText}
        </div>
      )}
      {column && hero.best_comps?.length > 0 && (
        <ul class="mt-1.5 space-y-0.5">
          {hero.best_comps.map((c) => (
            <li key={c.slug} class="flex items-center gap-2 text-[11px]">
              <span class="min-w-0 flex-1 truncate text-text-dim">{c.name}</span>
              <span
                class="tabular font-semibold"
                style={{ color: placementColor(c.avg_placement) }}
              >
                {formatAvg(c.avg_placement)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}
