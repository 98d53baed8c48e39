// Mirrors the live lobby to the web service and reports finished matches,
// using the overlay token that the app keeps in its settings.
import type { MatchReport } from "../service/client";
import { ReportedGames } from "./reportedGames";

export const PUSH_DELAY_MS = 500;

export type Phase = "idle" | "pick" | "lobby" | "end";

/** The parts of the match state the lobby push follows. */
export interface SyncMatchInput {
  phase: Phase;
  shopSeen: readonly string[];
  picked: string | null;
  anomalyDbf: number | null;
}

/** A finished match as the service receives it. */
export type FinishedMatch = MatchReport;

/** What a lobby push sends; the client writes a missing hero as the empty text. */
export interface LobbyPush {
  cards: readonly string[];
  heroCard: string | null;
  anomalyDbf: number | null;
}

export interface SyncDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  postLobbyState(token: string, state: LobbyPush): Promise<unknown>;
  postMatch(token: string, match: FinishedMatch): Promise<unknown>;
  isTokenRejected(err: unknown): boolean;
  reported?: ReportedGames;
}

export interface SyncFlags {
  enabled: boolean;
  connected: boolean;
  needsReconnect: boolean;
  lastSyncOk: boolean;
}

const IDLE: SyncMatchInput = { phase: "idle", shopSeen: [], picked: null, anomalyDbf: null };

function hasToken(token: string | null): token is string {
  return token !== null && token !== "";
}

export class SyncController {
  private token: string | null = null;
  private enabled = false;
  private needsReconnect = false;
  private lastSyncOk = false;
  private match: SyncMatchInput = IDLE;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private unlisten: Array<Promise<(() => void) | null>> = [];
  private listeners = new Set<(flags: SyncFlags) => void>();
  private flags: SyncFlags;
  private readonly reported: ReportedGames;
  // Seed of the game being followed, the key the core gave it at its end (seed
  // or digest of its opening, as the history keys it), and the key of the last
  // game that ended.
  private currentSeed: string | null = null;
  private currentKey: string | null = null;
  private endedSeed: string | null = null;
  // Matches that finished before the first configuration answer: the switch
  // is not known yet, so they wait for it instead of counting as "sync off".
  private configKnown = false;
  private waiting: Array<{ seed: string | null; match: FinishedMatch }> = [];

  constructor(private readonly deps: SyncDeps) {
    this.reported = deps.reported ?? new ReportedGames();
    this.flags = this.snapshot();
  }

  /** Loads the configuration and follows "kvn://connected" and the game's seeds. */
  start(): void {
    this.loadConfig();
    this.unlisten.push(this.subscribe("kvn://connected", () => this.loadConfig()));
    this.unlisten.push(this.subscribe("kvn://event", (e) => this.onGameEvent(e)));
  }

  stop(): void {
    this.stopped = true;
    this.cancelPush();
    // Removing a subscription waits until it has been made.
    for (const p of this.unlisten) void p.then((off) => off?.());
    this.unlisten = [];
    this.listeners.clear();
  }

  get status(): SyncFlags {
    return this.flags;
  }

  onChange(fn: (flags: SyncFlags) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  setEnabled(value: boolean): void {
    this.deps.invoke("set_sync_enabled", { enabled: value }).catch(() => {});
    this.applyConfig(this.token, value);
  }

  /** Called with the match state whenever it changes. */
  setMatch(next: SyncMatchInput): void {
    const prev = this.match;
    this.match = next;
    const changed =
      prev.phase !== next.phase ||
      prev.shopSeen !== next.shopSeen ||
      prev.picked !== next.picked ||
      prev.anomalyDbf !== next.anomalyDbf;
    if (changed) this.rearm();
  }

  reportMatch(m: FinishedMatch): void {
    // The caller reacts to the same "game_over" event this controller follows;
    // decide after the event has reached every listener.
    queueMicrotask(() => {
      if (this.stopped) return;
      if (this.configKnown) this.report(this.endedSeed, m);
      else this.waiting.push({ seed: this.endedSeed, match: m });
    });
  }

  // ---- internals ----------------------------------------------------------

  private subscribe(
    event: string,
    handler: (payload: unknown) => void,
  ): Promise<(() => void) | null> {
    return this.deps.listen(event, handler).then(
      (off) => {
        if (this.stopped) {
          off();
          return null;
        }
        return off;
      },
      () => null,
    );
  }

  private loadConfig(): void {
    this.deps.invoke("get_sync_config").then(
      (cfg) => {
        if (this.stopped) return;
        if (cfg !== null && typeof cfg === "object") {
          const c = cfg as { token?: unknown; enabled?: unknown };
          const token = typeof c.token === "string" ? c.token : null;
          if (hasToken(token)) this.needsReconnect = false;
          this.applyConfig(token, c.enabled === true);
        }
        this.configSettled();
      },
      () => this.configSettled(),
    );
  }

  private configSettled(): void {
    if (this.stopped || this.configKnown) return;
    this.configKnown = true;
    const waiting = this.waiting;
    this.waiting = [];
    for (const w of waiting) this.report(w.seed, w.match);
  }

  private applyConfig(token: string | null, enabled: boolean): void {
    const changed = token !== this.token || enabled !== this.enabled;
    // What the service said of the previous token says nothing of this one.
    if (token !== this.token) this.lastSyncOk = false;
    this.token = token;
    this.enabled = enabled;
    this.emit();
    if (changed) this.rearm();
  }

  private armed(): boolean {
    return (
      this.enabled &&
      hasToken(this.token) &&
      (this.match.phase === "pick" || this.match.phase === "lobby")
    );
  }

  private rearm(): void {
    this.cancelPush();
    if (this.stopped || !this.armed()) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.push();
    }, PUSH_DELAY_MS);
  }

  private cancelPush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private push(): void {
    if (!this.armed()) return;
    const state: LobbyPush = {
      cards: this.match.shopSeen,
      heroCard: this.match.picked,
      anomalyDbf: this.match.anomalyDbf,
    };
    this.deps.postLobbyState(this.token as string, state).then(
      () => {
        if (this.stopped) return;
        this.lastSyncOk = true;
        this.needsReconnect = false;
        this.emit();
      },
      (err: unknown) => {
        if (this.stopped) return;
        this.lastSyncOk = false;
        if (this.deps.isTokenRejected(err)) this.needsReconnect = true;
        this.emit();
      },
    );
  }

  private onGameEvent(payload: unknown): void {
    if (payload === null || typeof payload !== "object") return;
    const e = payload as { type?: unknown; seed?: unknown; key?: unknown };
    if (e.type === "game_key") {
      this.currentKey = typeof e.key === "string" && e.key !== "" ? e.key : null;
    } else if (e.type === "game_start") {
      this.currentKey = null;
      // A seed past the exact range of a number would name another game.
      this.currentSeed =
        (typeof e.seed === "number" && Number.isSafeInteger(e.seed)) || typeof e.seed === "string"
          ? String(e.seed)
          : null;
    } else if (e.type === "game_over") {
      this.endedSeed = this.currentKey ?? this.currentSeed;
    }
  }

  private report(seed: string | null, m: FinishedMatch): void {
    // Every finished game is decided once: reported, or left out because the
    // sync was off. A log read again from its start brings the same games back.
    const key = ReportedGames.keyOf(seed, m);
    if (!this.reported.add(key)) return;
    if (!this.enabled || !hasToken(this.token)) return;
    // The game's key in the history too, so the service counts the game once
    // whether the report or an import of the log came first.
    const report = seed !== null ? { ...m, gameKey: seed } : m;
    this.deps.postMatch(this.token, report).catch((err: unknown) => {
      if (this.stopped || !this.deps.isTokenRejected(err)) return;
      this.needsReconnect = true;
      this.emit();
    });
  }

  private snapshot(): SyncFlags {
    return {
      enabled: this.enabled,
      connected: this.token !== null,
      needsReconnect: this.needsReconnect,
      lastSyncOk: this.lastSyncOk,
    };
  }

  private emit(): void {
    const next = this.snapshot();
    const f = this.flags;
    if (
      f.enabled === next.enabled &&
      f.connected === next.connected &&
      f.needsReconnect === next.needsReconnect &&
      f.lastSyncOk === next.lastSyncOk
    ) {
      return;
    }
    this.flags = next;
    for (const fn of this.listeners) fn(next);
  }
}
