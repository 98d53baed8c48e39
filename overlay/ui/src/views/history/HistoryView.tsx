// The history window: the player's own finished games, kept by the core.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { closeOverlayWindow, invoke, subscribe } from "../../bridge/bridge";
import { anomalyName, cardName, useLearntNames } from "../../catalogue/learntNames";
import { CardImage } from "../../components/CardImage";
import { DragHandle } from "../../components/grips";
import { CloseButton, Panel } from "../../components/widgets";
import { fetchHeroPicks } from "../../service/client";
import { formatAvg, placementColor } from "../../text/format";
import { uiText } from "../../text/uiText";
import { colors, tierTextColors } from "../../theme/colors";
import { HealthChart } from "./HealthChart";
import { watchHistoryVersion } from "./historyWatch";
import { useOwnMinGames } from "../../state/ownMinGames";
import {
  baseHero,
  chartPoints,
  filterGames,
  formatRate,
  formatStarted,
  heroRows,
  importLine,
  nextSort,
  placementY,
  readHistory,
  sortHeroRows,
  toCsv,
  type HeroSort,
  type HeroSortKey,
  type HistoryAnswer,
  type ImportStatus,
} from "./historyLogic";

export const historyText = {
  title: "History",
  importLogs: "Import logs",
  exportCsv: "Export CSV",
  allHeroes: "All heroes",
  empty: "No finished games yet. Games are recorded when they end.",
  unreadable: "The history cannot be read right now.",
  chart: "Last games",
  heroes: "Heroes",
  games: "Games",
  avg: "Avg",
  top4: "Top 4",
  first: "1st",
  turns: "turns",
  saved: "Saved to",
  saveFailed: "Export failed:",
  openFolder: "Open folder",
  unfinished: "unfinished",
  fewGames: "few games",
} as const;

export const CHART_GAMES = 30;
const CHART_W = 400;
const CHART_H = 80;

export function HistoryView() {
  const [answer, setAnswer] = useState<HistoryAnswer | null>(null);
  const [importStatus, setImportStatus] = useState<ImportStatus>({});
  const [hero, setHero] = useState<string | null>(null);
  const [sort, setSort] = useState<HeroSort>({ key: "games", descending: true });
  const [exported, setExported] = useState<{ text: string; saved: boolean } | null>(null);

  const load = useCallback(() => {
    invoke("get_history").then(
      (raw) => {
        const a = readHistory(raw);
        setAnswer(a);
        setImportStatus((s) => (a.import.total != null ? a.import : s));
      },
      () => setAnswer((a) => a ?? { games: [], notice: historyText.unreadable, import: {} }),
    );
  }, []);

  useEffect(() => {
    load();
    const offChanged = subscribe("kvn://history-changed", load);
    const offImport = subscribe("kvn://history-import", (p) => {
      if (p && typeof p === "object") setImportStatus(p as ImportStatus);
    });
    // Games another process added (a command-line import) come in too.
    const stopWatch = watchHistoryVersion(load);
    return () => {
      offChanged();
      offImport();
      stopWatch();
    };
  }, [load]);

  const games = answer?.games ?? [];
  const minGames = useOwnMinGames();
  const rows = useMemo(
    () => sortHeroRows(heroRows(games, minGames), sort),
    [games, sort, minGames],
  );
  const shown = useMemo(() => filterGames(games, hero), [games, hero]);
  const points = useMemo(() => chartPoints(shown, CHART_GAMES, CHART_W, CHART_H), [shown]);
  const progress = importLine(importStatus);

  // Heroes by name when the web service answers; by card id when it does not.
  const heroIds = useMemo(() => rows.map((r) => r.hero).sort(), [rows]);
  const idsKey = heroIds.join(",");
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    if (idsKey === "") return;
    let cancelled = false;
    fetchHeroPicks(idsKey.split(",")).then(
      (picks) => {
        if (cancelled) return;
        const found: Record<string, string> = {};
        for (const h of picks?.heroes ?? []) {
          if (h && typeof h.card_id === "string" && typeof h.name === "string" && h.name) {
            found[baseHero(h.card_id)] = h.name;
          }
        }
        setNames(found);
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [idsKey]);
  // The name learnt from the player's log, else the service's, else the
  // overlay's own catalogue's, else the card id.
  useLearntNames();
  const heroName = (id: string | null) => (id ? (cardName(id, names[baseHero(id)]) ?? id) : "—");

  const exportCsv = () => {
    const csvNames = {
      card: (id: string) => cardName(id, names[baseHero(id)]),
      anomaly: (dbf: number) => anomalyName(dbf),
    };
    invoke<string>("export_history_csv", { csv: toCsv(shown, csvNames) }).then(
      (path) => setExported({ text: `${historyText.saved} ${path}`, saved: true }),
      (e) => setExported({ text: `${historyText.saveFailed} ${String(e)}`, saved: false }),
    );
  };

  const header = (key: HeroSortKey, label: string) => (
    <th class="px-1 py-0.5 text-right first:text-left">
      <button
        type="button"
        data-sort={key}
        aria-sort={sort.key === key ? (sort.descending ? "descending" : "ascending") : undefined}
        class={`text-[10px] uppercase ${sort.key === key ? "text-accent-gold" : "text-text-dim"}`}
        onClick={() => setSort((s) => nextSort(s, key))}
      >
        {label}
        {sort.key === key ? (sort.descending ? " ▾" : " ▴") : ""}
      </button>
    </th>
  );

  return (
    <Panel class="relative flex h-screen flex-col overflow-hidden" data-testid="history">
      <div class="flex shrink-0 items-center gap-2 border-b border-border-subtle px-2 py-1.5">
        <DragHandle />
        <span class="text-[11px] font-bold tracking-[0.14em] text-accent-gold uppercase">
          {uiText.brand}
        </span>
        <span class="h-3 w-px bg-border-subtle" />
        <span class="min-w-0 flex-1 truncate text-[11px] text-text-dim uppercase">
          {historyText.title}
        </span>
        <button
          type="button"
          data-testid="import-logs"
          class="rounded border border-border-subtle px-1.5 py-0.5 text-[11px] text-text-dim hover:bg-surface-high disabled:opacity-50"
          disabled={importStatus.running === true}
          onClick={() => invoke("import_history").catch(() => {})}
        >
          {historyText.importLogs}
        </button>
        <button
          type="button"
          data-testid="export-csv"
          class="rounded border border-border-subtle px-1.5 py-0.5 text-[11px] text-text-dim hover:bg-surface-high disabled:opacity-50"
          disabled={shown.length === 0}
          onClick={exportCsv}
        >
          {historyText.exportCsv}
        </button>
        <CloseButton onClick={closeOverlayWindow} />
      </div>

      {answer?.notice && (
        <div
          data-testid="history-notice"
          class="shrink-0 border-b border-border-subtle px-2 py-1 text-[11px]"
          style={{ color: colors.rankBad }}
        >
          {answer.notice}
        </div>
      )}
      {progress && (
        <div data-testid="history-import" class="shrink-0 px-2 pt-1 text-[11px] text-text-dim">
          {progress}
        </div>
      )}
      {exported && (
        <div class="flex shrink-0 items-center gap-2 px-2 pt-1 text-[11px] text-text-dim">
          <span data-testid="history-exported" class="min-w-0 flex-1 break-all">
            {exported.text}
          </span>
          {exported.saved && (
            <button
              type="button"
              data-testid="open-export-folder"
              class="shrink-0 rounded border border-border-subtle px-1.5 py-0.5 hover:bg-surface-high"
              onClick={() => invoke("open_export_folder").catch(() => {})}
            >
              {historyText.openFolder}
            </button>
          )}
        </div>
      )}

      <div class="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {/* Nothing until the core answers, so an empty table never flashes before the games. */}
        {answer == null ? null : games.length === 0 ? (
          <div data-testid="history-empty" class="py-6 text-center text-[12px] text-text-dim">
            {historyText.empty}
          </div>
        ) : (
          <>
            <div class="flex items-center gap-2 pt-2">
              <span class="section-label !mb-0">{historyText.chart}</span>
              <span class="flex-1" />
              <select
                data-testid="hero-filter"
                class="max-w-[55%] rounded border border-border-subtle bg-surface-low px-1 text-[11px] text-text-main"
                style={{ colorScheme: "dark" }}
                value={hero ?? ""}
                onChange={(e) => setHero((e.currentTarget as HTMLSelectElement).value || null)}
              >
                <option value="">{historyText.allHeroes}</option>
                {[...rows]
                  .sort((a, b) => heroName(a.hero).localeCompare(heroName(b.hero)))
                  .map((r) => (
                    <option key={r.hero} value={r.hero}>
                      {heroName(r.hero)} ({r.games})
                    </option>
                  ))}
              </select>
            </div>
            <PlacementChart points={points} />

            <div class="section-label mt-2">{historyText.heroes}</div>
            <table data-testid="hero-table" class="tabular w-full text-[11px]">
              <thead>
                <tr>
                  {header("hero", historyText.heroes)}
                  {header("games", historyText.games)}
                  {header("avg", historyText.avg)}
                  {header("top4", historyText.top4)}
                  {header("first", historyText.first)}
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr
                    key={r.hero}
                    data-testid="hero-row"
                    data-hero={r.hero}
                    class={`cursor-pointer hover:bg-surface-high ${hero === r.hero ? "bg-surface-high" : ""}`}
                    onClick={() => setHero((h) => (h === r.hero ? null : r.hero))}
                  >
                    <td class="max-w-0 truncate px-1 py-0.5 text-left" title={r.hero}>
                      {heroName(r.hero)}
                    </td>
                    <td class="px-1 text-right">{r.games}</td>
                    {r.few ? (
                      <td
                        data-testid="hero-few"
                        colSpan={3}
                        class="px-1 text-right text-[10px] text-text-dim"
                      >
                        {historyText.fewGames}
                      </td>
                    ) : (
                      <>
                        <td
                          class="px-1 text-right font-bold"
                          style={{ color: placementColor(r.avg) }}
                        >
                          {formatAvg(r.avg)}
                        </td>
                        <td class="px-1 text-right">{formatRate(r.top4)}</td>
                        <td class="px-1 text-right">{formatRate(r.first)}</td>
                      </>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>

            <div class="section-label mt-2">{historyText.games}</div>
            <ul class="space-y-1">
              {shown.map((g) => (
                <li
                  key={g.key}
                  data-testid="history-game"
                  data-key={g.key}
                  data-unfinished={g.placement == null ? "" : undefined}
                  data-hero={g.hero ? baseHero(g.hero) : undefined}
                  class="flex items-center gap-2 rounded border border-border-subtle px-1.5 py-1"
                >
                  {g.hero ? (
                    <CardImage
                      cardId={g.hero}
                      dbfId={0}
                      name={heroName(g.hero)}
                      class="h-9 w-9 shrink-0 rounded object-cover"
                    />
                  ) : (
                    <span class="h-9 w-9 shrink-0 rounded bg-surface-high" />
                  )}
                  <span
                    data-testid="game-placement"
                    class="tabular w-6 text-center text-[18px] font-black"
                    style={{ color: placementColor(g.placement) }}
                  >
                    {g.placement ?? "–"}
                  </span>
                  <span class="min-w-0 flex-1">
                    <span
                      class="block truncate text-[12px] font-semibold"
                      title={g.hero ?? undefined}
                    >
                      {heroName(g.hero)}
                    </span>
                    <span class="tabular block text-[10px] text-text-dim">
                      {formatStarted(g)} · {g.turns} {historyText.turns}
                      {g.placement == null ? ` · ${historyText.unfinished}` : ""}
                      {g.anomaly_dbf != null
                        ? ` · ${uiText.anomaly} ${anomalyName(g.anomaly_dbf) ?? g.anomaly_dbf}`
                        : ""}
                    </span>
                  </span>
                  <HealthChart fights={g.fights ?? []} />
                  {g.tier > 0 && (
                    <span
                      data-testid="game-tier"
                      class="tabular text-[12px] font-black"
                      style={{ color: tierTextColors[g.tier] ?? colors.textDim }}
                    >
                      T{g.tier}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </Panel>
  );
}

function PlacementChart({ points }: { points: ReturnType<typeof chartPoints> }) {
  if (points.length === 0) return null;
  return (
    <svg
      data-testid="placement-chart"
      viewBox={`0 0 ${CHART_W} ${CHART_H}`}
      preserveAspectRatio="none"
      class="mt-1 h-[80px] w-full rounded bg-surface-low"
    >
      {/* The top-4 line: above it a game counts as a top-4 finish. */}
      <line
        x1="0"
        x2={CHART_W}
        y1={placementY(4.5, CHART_H)}
        y2={placementY(4.5, CHART_H)}
        stroke={colors.borderSubtle}
        stroke-dasharray="4 3"
      />
      {points.length > 1 && (
        <polyline
          fill="none"
          stroke={colors.textDim}
          stroke-width="1.2"
          points={points.map((p) => `${p.x},${p.y}`).join(" ")}
        />
      )}
      {points.map((p) => (
        <circle
          key={p.key}
          data-placement={p.placement}
          cx={p.x}
          cy={p.y}
          r="3.5"
          fill={placementColor(p.placement)}
        />
      ))}
    </svg>
  );
}
