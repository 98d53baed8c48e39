import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";
import {
  bridge,
  hasBridge,
  invokeQuiet,
  openCompWindow,
  openPoolWindow,
  subscribe,
} from "../../bridge/bridge";
import { CompactPill } from "../../components/widgets";
import { useAppearance } from "../../state/appearance";
import { applyGameEvent, initialMatchState } from "../../state/matchState";
import { fetchComp, fetchHeroPicks, fetchLobby, fetchTrinketPicks } from "../../service/client";
import type { HeroPicks, LobbyInfo, TrinketPicks } from "../../service/types";
import { useSyncController } from "../../sync/syncController";
import { uiText } from "../../text/uiText";
import { SettingsPage } from "../settings/SettingsPage";
import { HeroPickPanel } from "./HeroPickPanel";
import { IdlePill } from "./IdlePill";
import { LobbyPanel } from "./LobbyPanel";
import { MatchEndPanel } from "./MatchEndPanel";
import type { HeaderActions } from "./OverlayHeader";
import { TrinketPanel } from "./TrinketPanel";
import {
  autoZoom,
  fitHeight,
  heroName,
  isHeroPickLayout,
  phaseText,
  type ActiveComp,
} from "./rules";

export const LOBBY_DELAY_MS = 400;
export const TRINKET_LIMIT_MS = 60_000;

export function MainOverlay() {
  const [match, dispatch] = useReducer(applyGameEvent, initialMatchState);
  const [appearance, setAppearance] = useAppearance();
  const sync = useSyncController(match);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [compact, setCompact] = useState(false);
  const [heroPicks, setHeroPicks] = useState<HeroPicks | null>(null);
  const [lobby, setLobby] = useState<LobbyInfo | null>(null);
  const [trinketPicks, setTrinketPicks] = useState<TrinketPicks | null>(null);
  const [activeComp, setActiveComp] = useState<ActiveComp | null>(null);
  const [endTribes, setEndTribes] = useState<readonly string[]>([]);
  const [width, setWidth] = useState(() => window.innerWidth);
  const containerRef = useRef<HTMLDivElement>(null);
  const activeCompRef = useRef<ActiveComp | null>(null);
  activeCompRef.current = activeComp;

  const withBridge = hasBridge();
  const heroPickLayout = isHeroPickLayout({
    bridge: withBridge,
    phase: match.phase,
    heroPicks,
    settingsOpen,
    compact,
  });

  // Game events, one at a time in arrival order.
  useEffect(() => subscribe("kvn://event", (payload) => dispatch(payload)), []);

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

  // Hero picks: the previous answer stays until the new one arrives.
  useEffect(() => {
    if (match.offered.length === 0) {
      setHeroPicks(null);
      return;
    }
    let cancelled = false;
    fetchHeroPicks(match.offered).then(
      (r) => !cancelled && setHeroPicks(r),
      () => !cancelled && setHeroPicks(null),
    );
    return () => {
      cancelled = true;
    };
  }, [match.offered]);

  // Lobby: asked 400 ms after the last change of what it depends on.
  useEffect(() => {
    if (match.phase === "pick") setEndTribes([]);
    if (match.phase !== "lobby") {
      setLobby(null);
      return;
    }
    let cancelled = false;
    const timer = setTimeout(() => {
      fetchLobby(match.shopSeen, match.picked, match.anomalyDbf).then(
        (r) => {
          if (cancelled) return;
          setLobby(r);
          setEndTribes(r.tribes ?? []);
        },
        () => !cancelled && setLobby(null),
      );
    }, LOBBY_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [match.phase, match.shopSeen, match.picked, match.anomalyDbf]);

  // Trinket statistics, shown for at most a minute.
  useEffect(() => {
    if (match.trinketsOffered.length === 0) {
      setTrinketPicks(null);
      return;
    }
    let cancelled = false;
    fetchTrinketPicks(match.trinketsOffered).then(
      (r) => !cancelled && setTrinketPicks(r),
      () => !cancelled && setTrinketPicks(null),
    );
    const timer = setTimeout(() => setTrinketPicks(null), TRINKET_LIMIT_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [match.trinketsOffered]);

  // One report per finished match.
  const reportMatch = sync.reportMatch;
  const reportRef = useRef(reportMatch);
  reportRef.current = reportMatch;
  useEffect(() => {
    const m = match.lastMatch;
    if (!m) return;
    reportRef.current({
      placement: m.placement,
      gameMode: "solo",
      heroCard: m.heroCard,
      compSlug: activeCompRef.current?.slug ?? null,
      anomalyDbf: m.anomalyDbf,
      cards: m.shopSeen,
    });
  }, [match.lastMatch]);

  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // The app turns the window into the pick banner and back.
  const wasPickLayout = useRef(false);
  useEffect(() => {
    if (!withBridge) return;
    if (heroPickLayout) {
      wasPickLayout.current = true;
      invokeQuiet("begin_hero_pick_layout");
    } else if (wasPickLayout.current) {
      wasPickLayout.current = false;
      invokeQuiet("end_hero_pick_layout");
    }
  }, [heroPickLayout, withBridge]);

  // The window follows the content's height, at most once per frame.
  useLayoutEffect(() => {
    const b = bridge();
    const el = containerRef.current;
    if (!b || heroPickLayout || !el) return;
    let frame = 0;
    let stopped = false;
    const adjust = async () => {
      frame = 0;
      try {
        const content = el.getBoundingClientRect().height;
        const height = fitHeight(content, window.screen?.availHeight);
        const [scale, size] = await Promise.all([b.window.scaleFactor(), b.window.innerSize()]);
        if (stopped) return;
        await b.window.setSize({ width: size.width / (scale || 1), height });
      } catch {
        // window requests may fail; the next change tries again
      }
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(() => void adjust());
    };
    const ro = new ResizeObserver(schedule);
    ro.observe(el);
    schedule();
    return () => {
      stopped = true;
      ro.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [heroPickLayout]);

  const actions: HeaderActions = {
    onCompact: () => setCompact(true),
    onSettings: () => setSettingsOpen(true),
    onReload: () => window.location.reload(),
    onQuit: () => invokeQuiet("quit_app"),
  };

  const zoom = (heroPickLayout ? 1 : autoZoom(width)) * appearance.fontScale;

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
    content = <IdlePill onOpenSettings={() => setSettingsOpen(true)} />;
  } else if (compact) {
    content = <CompactPill status={phaseText(match.phase)} onClick={() => setCompact(false)} />;
  } else if (match.phase === "pick") {
    content = heroPicks ? (
      <HeroPickPanel heroes={heroPicks.heroes ?? []} layout={heroPickLayout ? "row" : "column"} />
    ) : (
      <CompactPill status={uiText.loading} />
    );
  } else if (match.phase === "lobby") {
    const trinkets = trinketPicks?.trinkets ?? [];
    content = (
      // One grid cell for both panels: the trinket panel lies over the lobby and
      // still counts for the content height, so the window grows to show it.
      <div class="grid w-fit">
        <LobbyPanel
          class="[grid-area:1/1]"
          lobby={lobby}
          activeComp={activeComp}
          shop={match.shop}
          owned={match.owned}
          counters={match.counters}
          techLevel={match.techLevel}
          actions={actions}
          onOpenComp={openCompWindow}
          onOpenPool={openPoolWindow}
        />
        {trinkets.length > 0 && (
          <div class="z-10 mt-[36px] self-start [grid-area:1/1]">
            <TrinketPanel trinkets={trinkets} />
          </div>
        )}
      </div>
    );
  } else {
    content = (
      <MatchEndPanel
        finalPlace={match.finalPlace}
        heroName={heroName(lobby, heroPicks, match.picked)}
        tribes={endTribes}
        actions={actions}
      />
    );
  }

  return (
    <div
      ref={containerRef}
      data-testid="overlay"
      data-phase={match.phase}
      class="p-2"
      style={{ zoom, opacity: appearance.opacity }}
    >
      {content}
    </div>
  );
}
