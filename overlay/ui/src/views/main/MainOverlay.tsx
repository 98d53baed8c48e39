import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { anomalyName, cardName, useLearntNames } from "../../catalogue/learntNames";
import {
  hasBridge,
  invokeQuiet,
  openCompWindow,
  openPoolWindow,
  subscribe,
} from "../../bridge/bridge";
import { DragHandle } from "../../components/grips";
import { StatsFailureLine } from "../../components/StatsFailureLine";
import { CompactPill } from "../../components/widgets";
import { contentOpacity, useAppearance } from "../../state/appearance";
import { applyGameEvent, initialMatchState, type MatchState } from "../../state/matchState";
import { applyBoardEvent, initialBoardState } from "../../state/boardState";
import { fetchComp, fetchHeroPicks, fetchLobby, fetchTrinketPicks } from "../../service/client";
import { useStatsRequest, type StatsFailure } from "../../service/statsRequest";
import type { HeroPicks, LobbyInfo, TrinketPicks } from "../../service/types";
import { useSyncController } from "../../sync/useSyncController";
import { uiText } from "../../text/uiText";
import { SettingsPage } from "../settings/SettingsPage";
import { HeroPickPanel } from "./HeroPickPanel";
import { IdlePill } from "./IdlePill";
import { IdleStatus } from "./IdleStatus";
import { LobbyPanel } from "./LobbyPanel";
import { MatchEndPanel } from "./MatchEndPanel";
import type { HeaderActions } from "./OverlayHeader";
import { TrinketPanel } from "./TrinketPanel";
import { FightOddsBar } from "./FightOddsBar";
import { LobbyStrip } from "./LobbyStrip";
import { poolNames } from "./cardNames";
import { useOverlayWindow } from "./overlayWindow";
import { useTopOnViewChange } from "./viewTop";
import { heroName, isHeroPickLayout, phaseText, type ActiveComp } from "./rules";

export const LOBBY_DELAY_MS = 400;
export const TRINKET_LIMIT_MS = 60_000;

/** The match and which game it is: answers are kept only for the game that asked. */
interface Followed {
  match: MatchState;
  game: number;
}

function follow(s: Followed, event: unknown): Followed {
  const match = applyGameEvent(s.match, event);
  const started = (event as { type?: unknown } | null)?.type === "game_start";
  if (match === s.match && !started) return s;
  return { match, game: started ? s.game + 1 : s.game };
}

/** The lobby with its anomaly named as the player's own client names it, when learnt. */
function withAnomalyName(lobby: LobbyInfo | null, dbf: number | null): LobbyInfo | null {
  if (!lobby?.anomaly || dbf === null) return lobby;
  const name = anomalyName(dbf, lobby.anomaly.name) ?? lobby.anomaly.name;
  return name === lobby.anomaly.name ? lobby : { ...lobby, anomaly: { ...lobby.anomaly, name } };
}

export function MainOverlay() {
  const [{ match, game }, dispatch] = useReducer(follow, { match: initialMatchState, game: 0 });
  const [board, dispatchBoard] = useReducer(applyBoardEvent, initialBoardState);
  const [appearance, setAppearance] = useAppearance();
  const sync = useSyncController(match);
  useLearntNames();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [compact, setCompact] = useState(false);
  const [heroPicksOf, setHeroPicksOf] = useState<{ game: number; picks: HeroPicks } | null>(null);
  const [lobby, setLobby] = useState<LobbyInfo | null>(null);
  const [trinketPicks, setTrinketPicks] = useState<TrinketPicks | null>(null);
  const [trinketsClosed, setTrinketsClosed] = useState<readonly string[] | null>(null);
  const [trinketsExpired, setTrinketsExpired] = useState(false);
  const [activeComp, setActiveComp] = useState<ActiveComp | null>(null);
  const [endTribes, setEndTribes] = useState<readonly string[]>([]);
  const frameRef = useRef<HTMLDivElement>(null);
  const activeCompRef = useRef<ActiveComp | null>(null);
  activeCompRef.current = activeComp;

  // An answer of an earlier game never shows, not even for the one render in
  // which the new game has started and its offer is not known yet.
  const heroPicks =
    match.offered.length > 0 && heroPicksOf?.game === game ? heroPicksOf.picks : null;

  const withBridge = hasBridge();
  const heroPickLayout = isHeroPickLayout({
    bridge: withBridge,
    phase: match.phase,
    heroPicks,
    settingsOpen,
    compact,
  });
  const win = useOverlayWindow(heroPickLayout, appearance.fontScale, frameRef);

  // Game events, one at a time in arrival order.
  useEffect(
    () =>
      subscribe("kvn://event", (payload) => {
        dispatch(payload);
        dispatchBoard(payload);
      }),
    [],
  );

  // The tray's "Settings…" shows the overlay with the settings page open.
  useEffect(() => subscribe("kvn://open-settings", () => setSettingsOpen(true)), []);

  // The comp chosen last wins; an answer for an earlier slug is dropped.
  useEffect(() => {
    let seq = 0;
    const unsubscribe = subscribe("kvn://active-comp", (payload) => {
      const mine = ++seq;
      const slug = typeof payload === "string" ? payload : "";
      if (!slug) {
        setActiveComp(null);
        return;
      }
      fetchComp(slug).then(
        (c) => {
          if (mine !== seq) return;
          setActiveComp({
            slug,
            name: c.name ?? slug,
            cards: [...(c.core_cards ?? []), ...(c.addon_cards ?? [])],
          });
        },
        () => {
          if (mine === seq) setActiveComp(null);
        },
      );
    });
    return () => {
      seq = -1;
      unsubscribe();
    };
  }, []);

  // Hero picks: within a game the previous answer stays until the new one arrives.
  const offered = match.offered;
  const heroRequest = useStatsRequest(
    offered.length > 0 ? () => fetchHeroPicks(offered).then((picks) => ({ game, picks })) : null,
    [offered, game],
    { answer: setHeroPicksOf, failed: () => setHeroPicksOf(null) },
  );

  // Lobby: asked 400 ms after the last change of what it depends on.
  const { phase, shopSeen, picked, anomalyDbf } = match;
  useEffect(() => {
    if (phase === "pick") setEndTribes([]);
    if (phase !== "lobby") setLobby(null);
  }, [phase]);
  const lobbyRequest = useStatsRequest(
    phase === "lobby" ? () => fetchLobby(shopSeen, picked, anomalyDbf) : null,
    [phase, shopSeen, picked, anomalyDbf],
    {
      answer: (r) => {
        setLobby(r);
        setEndTribes(Array.isArray(r?.tribes) ? r.tribes : []);
      },
      failed: () => setLobby(null),
    },
    LOBBY_DELAY_MS,
  );

  // Trinket statistics, shown for at most a minute of an offer.
  const trinketsOffered = match.trinketsOffered;
  useEffect(() => {
    setTrinketPicks(null);
    setTrinketsExpired(false);
    if (trinketsOffered.length === 0) return;
    const timer = setTimeout(() => setTrinketsExpired(true), TRINKET_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [trinketsOffered]);
  const trinketRequest = useStatsRequest(
    trinketsOffered.length > 0 ? () => fetchTrinketPicks(trinketsOffered) : null,
    [trinketsOffered],
    { answer: setTrinketPicks, failed: () => setTrinketPicks(null) },
  );

  // One report per finished match.
  const reportMatch = sync.reportMatch;
  const reportRef = useRef(reportMatch);
  reportRef.current = reportMatch;
  useEffect(() => {
    const m = match.lastMatch;
    if (!m) return;
    reportRef.current({
      placement: m.placement,
      gameMode: m.gameMode,
      heroCard: m.heroCard,
      compSlug: activeCompRef.current?.slug ?? null,
      anomalyDbf: m.anomalyDbf,
      cards: m.shopSeen,
    });
  }, [match.lastMatch]);

  const actions: HeaderActions = {
    onCompact: () => setCompact(true),
    onSettings: () => setSettingsOpen(true),
    onReload: () => window.location.reload(),
    onQuit: () => invokeQuiet("quit_app"),
  };

  // Which view shows: a new one starts at its top.
  const view = settingsOpen
    ? "settings"
    : match.phase === "idle"
      ? "idle"
      : compact
        ? "compact"
        : match.phase;
  useTopOnViewChange(view);

  let content;
  if (settingsOpen) {
    content = (
      <SettingsPage
        appearance={appearance}
        setAppearance={setAppearance}
        sync={sync}
        onBack={() => setSettingsOpen(false)}
      />
    );
  } else if (match.phase === "idle") {
    content = (
      <IdlePill onOpenSettings={() => setSettingsOpen(true)}>
        <IdleStatus />
      </IdlePill>
    );
  } else if (compact) {
    content = <CompactPill status={phaseText(match.phase)} onClick={() => setCompact(false)} />;
  } else if (match.phase === "pick") {
    content = heroPicks ? (
      <HeroPickPanel
        heroes={(heroPicks.heroes ?? []).map((h) => ({
          ...h,
          name: cardName(h.card_id, h.name) ?? h.card_id,
        }))}
        layout={heroPickLayout ? "row" : "column"}
      />
    ) : heroRequest.failure ? (
      <div class="flex flex-col gap-2">
        <FailedPill failure={heroRequest.failure} onRetry={heroRequest.retry} />
        {/* The player's own record needs no service. */}
        <HeroPickPanel
          heroes={offered.map((card_id) => ({
            card_id,
            name: cardName(card_id) ?? card_id,
            best_comps: [],
          }))}
          layout="column"
        />
      </div>
    ) : (
      <CompactPill status={uiText.loading} />
    );
  } else if (match.phase === "lobby") {
    const names = poolNames(lobby?.pool);
    const nameOf = (id: string) => cardName(id, names.get(id)) ?? id;
    const trinkets = Array.isArray(trinketPicks?.trinkets) ? trinketPicks!.trinkets : [];
    const trinketFailure: StatsFailure | null = trinkets.length > 0 ? null : trinketRequest.failure;
    const showTrinkets =
      !trinketsExpired &&
      trinketsClosed !== trinketsOffered &&
      (trinkets.length > 0 || trinketFailure !== null);
    content = (
      // One grid cell for both panels: the trinket panel lies over the lobby and
      // still counts for the content height, so the window grows to show it.
      // At a large UI scale the panels narrow to the window instead of being cut.
      <div class="grid w-[300px] max-w-full grid-cols-1">
        <LobbyPanel
          class="[grid-area:1/1]"
          lobby={withAnomalyName(lobby, match.anomalyDbf)}
          failure={lobby ? null : lobbyRequest.failure}
          onRetry={lobbyRequest.retry}
          activeComp={activeComp}
          shop={match.shop}
          owned={match.owned}
          counters={match.counters}
          techLevel={match.techLevel}
          actions={actions}
          onOpenComp={openCompWindow}
          onOpenPool={openPoolWindow}
          fights={
            <>
              <LobbyStrip board={board} cardName={nameOf} />
              <FightOddsBar board={board} cardName={nameOf} />
            </>
          }
        />
        {showTrinkets && (
          <div class="z-10 mt-[36px] self-start [grid-area:1/1]">
            <TrinketPanel
              trinkets={trinkets}
              failure={trinketFailure}
              onRetry={trinketRequest.retry}
              onClose={() => setTrinketsClosed(trinketsOffered)}
            />
          </div>
        )}
      </div>
    );
  } else {
    const shownHero = heroName(lobby, heroPicks, match.picked);
    content = (
      <MatchEndPanel
        finalPlace={match.finalPlace}
        heroName={match.picked ? cardName(match.picked, shownHero) : shownHero}
        tribes={endTribes}
        actions={actions}
      />
    );
  }

  return (
    // The frame has no zoom: its height is the content's height on screen.
    <div ref={frameRef} data-testid="overlay-frame">
      <div
        data-testid="overlay"
        data-phase={match.phase}
        class="p-2"
        style={{
          zoom: win.zoom,
          width: `${win.width / win.zoom}px`,
          opacity: contentOpacity(appearance),
        }}
      >
        {content}
      </div>
    </div>
  );
}

/** The pick's pill when its statistics did not come. */
function FailedPill({ failure, onRetry }: { failure: StatsFailure; onRetry: () => void }) {
  return (
    <div
      data-testid="failed-pill"
      class="inline-flex max-w-full items-center gap-2 rounded-full border border-border-subtle bg-[rgba(30,32,36,0.92)] px-3 py-1.5 backdrop-blur-[10px]"
    >
      <DragHandle />
      <span class="text-[11px] font-bold tracking-[0.1em] text-accent-gold uppercase">
        {uiText.brand}
      </span>
      <StatsFailureLine failure={failure} onRetry={onRetry} class="min-w-0" />
    </div>
  );
}
