import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SyncController, type SyncMatchInput } from "./controller";
import { MAX_KEYS, ReportedGames, STORAGE_KEY, type KeyStore } from "./reportedGames";

class Rejected extends Error {}

function memoryStore(): KeyStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

interface Harness {
  ctl: SyncController;
  invokes: Array<[string, unknown]>;
  pushes: Array<{ token: string; body: unknown }>;
  reports: Array<{ token: string; body: unknown }>;
  emit(event: string, payload?: unknown): void;
  config: { token: string | null; enabled: boolean };
  pushResult: () => Promise<unknown>;
  reportResult: () => Promise<unknown>;
}

function harness(
  opts: { token?: string | null; enabled?: boolean; store?: KeyStore } = {},
): Harness {
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  const h: Harness = {
    ctl: undefined as unknown as SyncController,
    invokes: [],
    pushes: [],
    reports: [],
    config: { token: opts.token === undefined ? "tok" : opts.token, enabled: opts.enabled ?? true },
    emit: (event, payload = null) => handlers.get(event)?.forEach((fn) => fn(payload)),
    pushResult: () => Promise.resolve(),
    reportResult: () => Promise.resolve(),
  };
  h.ctl = new SyncController({
    invoke: async (cmd, args) => {
      h.invokes.push([cmd, args]);
      if (cmd === "get_sync_config") return { ...h.config };
      return null;
    },
    listen: async (event, fn) => {
      handlers.set(event, [...(handlers.get(event) ?? []), fn]);
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((f) => f !== fn),
        );
    },
    postLobbyState: (token, body) => {
      h.pushes.push({ token, body });
      return h.pushResult();
    },
    postMatch: (token, body) => {
      h.reports.push({ token, body });
      return h.reportResult();
    },
    isTokenRejected: (e) => e instanceof Rejected,
    reported: new ReportedGames(opts.store ?? memoryStore(), memoryStore()),
  });
  return h;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

async function started(opts?: Parameters<typeof harness>[0]) {
  const h = harness(opts);
  h.ctl.start();
  await settle();
  return h;
}

// A match followed event by event, keeping the list identity of shopSeen when
// no new card appears, as the overlay's match state does.
function match(): {
  state: SyncMatchInput;
  shop(ids: string[]): SyncMatchInput;
  set(p: Partial<SyncMatchInput>): SyncMatchInput;
} {
  const m = {
    state: { phase: "idle", shopSeen: [], picked: null, anomalyDbf: null } as SyncMatchInput,
    shop(ids: string[]) {
      const fresh = ids.filter((id) => !m.state.shopSeen.includes(id));
      if (fresh.length) m.state = { ...m.state, shopSeen: [...m.state.shopSeen, ...fresh] };
      return m.state;
    },
    set(p: Partial<SyncMatchInput>) {
      m.state = { ...m.state, ...p };
      return m.state;
    },
  };
  return m;
}

const finished = (over: Partial<Parameters<SyncController["reportMatch"]>[0]> = {}) => ({
  placement: 3,
  gameMode: "solo",
  heroCard: "BG20_HERO_102",
  compSlug: "demon-wrath-weaver",
  anomalyDbf: null,
  cards: ["BGS_004", "BG21_029"],
  ...over,
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("lobby push", () => {
  it("follows the start of a game and the hero pick, not the hero offer", async () => {
    const h = await started();
    const m = match();
    h.ctl.setMatch(m.set({ phase: "pick" })); // game_start
    await vi.advanceTimersByTimeAsync(499);
    expect(h.pushes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pushes).toEqual([
      { token: "tok", body: { cards: [], heroCard: null, anomalyDbf: null } },
    ]);

    h.ctl.setMatch(m.state); // heroes_offered: nothing the push follows changed
    h.ctl.setMatch(m.shop([])); // a shop with no new card keeps the same list
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.pushes).toHaveLength(1);

    h.ctl.setMatch(m.set({ phase: "lobby", picked: "BG20_HERO_102" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.pushes[1]?.body).toEqual({ cards: [], heroCard: "BG20_HERO_102", anomalyDbf: null });
  });

  it("gives one push for a burst of new cards, 500 ms after the last", async () => {
    const h = await started();
    const m = match();
    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H", anomalyDbf: 103113 }));
    await vi.advanceTimersByTimeAsync(500);
    h.pushes.length = 0;
    for (const id of ["A", "B", "C"]) {
      h.ctl.setMatch(m.shop([id]));
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(h.pushes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pushes).toEqual([
      { token: "tok", body: { cards: ["A", "B", "C"], heroCard: "H", anomalyDbf: 103113 } },
    ]);
  });

  it.each([
    ["sync off", { enabled: false }],
    ["no token", { token: null }],
    ["empty token", { token: "" }],
  ])("sends nothing with %s", async (_name, opts) => {
    const h = await started(opts);
    const m = match();
    h.ctl.setMatch(m.set({ phase: "pick" }));
    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H" }));
    h.ctl.setMatch(m.shop(["A"]));
    h.ctl.setMatch(m.set({ phase: "end" }));
    h.ctl.reportMatch(finished());
    await vi.advanceTimersByTimeAsync(5000);
    expect([h.pushes, h.reports]).toEqual([[], []]);
  });

  it("is cancelled by the end of the match and by switching the sync off", async () => {
    const h = await started();
    const m = match();
    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H" }));
    h.ctl.setMatch(m.set({ phase: "end" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pushes).toHaveLength(0);

    h.ctl.setMatch(m.set({ phase: "pick", picked: null }));
    await vi.advanceTimersByTimeAsync(200);
    h.ctl.setEnabled(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pushes).toHaveLength(0);
    expect(h.invokes).toContainEqual(["set_sync_enabled", { enabled: false }]);
  });

  it("starts when the sync is switched on or a token arrives during a match", async () => {
    const h = await started({ enabled: false, token: null });
    const m = match();
    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H" }));
    h.config = { token: "fresh", enabled: true };
    h.emit("kvn://connected");
    await vi.advanceTimersByTimeAsync(500);
    expect(h.pushes.map((p) => p.token)).toEqual(["fresh"]);

    h.ctl.setEnabled(false);
    h.ctl.setEnabled(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.pushes).toHaveLength(2);
  });
});

describe("status flags", () => {
  it("a 401 asks for a reconnect until a new token is announced; other failures only clear the sync", async () => {
    const h = await started();
    const m = match();
    expect(h.ctl.status).toEqual({
      enabled: true,
      connected: true,
      needsReconnect: false,
      lastSyncOk: false,
    });

    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.ctl.status.lastSyncOk).toBe(true);

    h.pushResult = () => Promise.reject(new Error("/api/v1/lobby/state → 503"));
    h.ctl.setMatch(m.shop(["A"]));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.ctl.status).toMatchObject({ lastSyncOk: false, needsReconnect: false });

    h.pushResult = () => Promise.reject(new Rejected("overlay token rejected"));
    h.ctl.setMatch(m.shop(["B"]));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.ctl.status).toMatchObject({ lastSyncOk: false, needsReconnect: true });

    // Pushes are still attempted on later changes.
    h.ctl.setMatch(m.shop(["C"]));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.pushes).toHaveLength(4);

    h.config = { token: "new", enabled: true };
    h.emit("kvn://connected");
    await settle();
    expect(h.ctl.status.needsReconnect).toBe(false);
  });

  it("a 401 on a match report asks for a reconnect; a successful push clears it", async () => {
    const h = await started();
    const m = match();
    h.reportResult = () => Promise.reject(new Rejected("overlay token rejected"));
    h.emit("kvn://event", { type: "game_start", seed: 1 });
    h.emit("kvn://event", { type: "game_over", place: 2 });
    h.ctl.reportMatch(finished());
    await settle();
    expect(h.ctl.status.needsReconnect).toBe(true);

    h.ctl.setMatch(m.set({ phase: "pick" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(h.ctl.status).toMatchObject({ needsReconnect: false, lastSyncOk: true });
  });

  it("the flags follow the answer that arrives last", async () => {
    const h = await started();
    const m = match();
    const answers: Array<{ ok: () => void; fail: (e: unknown) => void }> = [];
    h.pushResult = () => new Promise<void>((ok, fail) => answers.push({ ok, fail }));
    h.ctl.setMatch(m.set({ phase: "lobby", picked: "H" }));
    await vi.advanceTimersByTimeAsync(500);
    h.ctl.setMatch(m.shop(["A"]));
    await vi.advanceTimersByTimeAsync(500);
    answers[1]!.ok();
    await settle();
    answers[0]!.fail(new Rejected("overlay token rejected"));
    await settle();
    expect(h.ctl.status).toMatchObject({ lastSyncOk: false, needsReconnect: true });
  });

  it("connected follows the token; a failed configuration load keeps the values", async () => {
    const h = await started({ token: null, enabled: true });
    expect(h.ctl.status).toMatchObject({ connected: false, enabled: true });
    h.config = { token: "x", enabled: false };
    h.emit("kvn://connected");
    await settle();
    expect(h.ctl.status).toMatchObject({ connected: true, enabled: false });
  });

  it("notifies listeners only on a change, and not after stop", async () => {
    const h = await started({ enabled: false });
    const seen: boolean[] = [];
    h.ctl.onChange((f) => seen.push(f.enabled));
    h.ctl.setEnabled(true);
    h.ctl.setEnabled(true);
    h.ctl.stop();
    h.config = { token: "tok", enabled: false };
    h.emit("kvn://connected");
    await settle();
    expect(seen).toEqual([true]);
  });
});

describe("match report", () => {
  it("sends one report per finished game with the match and the active comp", async () => {
    const h = await started();
    h.emit("kvn://event", { type: "game_start", seed: 496858439 });
    h.emit("kvn://event", { type: "game_over", place: 3 });
    h.ctl.reportMatch(finished({ anomalyDbf: 103113 }));
    await settle();
    expect(h.reports).toEqual([
      { token: "tok", body: { ...finished({ anomalyDbf: 103113 }), gameKey: "496858439" } },
    ]);
  });

  it.each([
    // seed of game_start, the core's key told before game_over (undefined: none), key sent
    ["no seed", null, undefined, undefined],
    ["a seed", 11, undefined, "11"],
    ["a seed past a number's exact range", 2 ** 60, undefined, undefined],
    ["a seedless game: the core's digest", null, "h00000000deadbeef", "h00000000deadbeef"],
    ["a seed and the core's key (the same)", 11, "11", "11"],
    [
      "a seed past a number's exact range: the core's exact key",
      2 ** 60,
      "1152921504606846977",
      "1152921504606846977",
    ],
    ["an empty key from the core is none", null, "", undefined],
    ["a key from the core that is not text is none", 11, 5, "11"],
  ])("sends the game's key: %s", async (_name, seed, coreKey, key) => {
    const h = await started();
    h.emit("kvn://event", { type: "game_start", seed });
    if (coreKey !== undefined) h.emit("kvn://event", { type: "game_key", key: coreKey });
    h.emit("kvn://event", { type: "game_over", place: 1 });
    h.ctl.reportMatch(finished({ placement: 1 }));
    h.emit("kvn://event", { type: "game_start", seed: 22 });
    await settle();
    expect(h.reports).toHaveLength(1);
    expect((h.reports[0].body as { gameKey?: string }).gameKey).toBe(key);
  });

  it("never gives a game the key of the game before it", async () => {
    const h = await started();
    h.emit("kvn://event", { type: "game_start", seed: null });
    h.emit("kvn://event", { type: "game_key", key: "h1111111111111111" });
    h.emit("kvn://event", { type: "game_over", place: 1 });
    h.ctl.reportMatch(finished({ placement: 1 }));
    await settle();
    // The next game ends without a key (its start was not read whole).
    h.emit("kvn://event", { type: "game_start", seed: null });
    h.emit("kvn://event", { type: "game_over", place: 5 });
    h.ctl.reportMatch(finished({ placement: 5 }));
    await settle();
    expect(h.reports.map((r) => (r.body as { gameKey?: string }).gameKey)).toEqual([
      "h1111111111111111",
      undefined,
    ]);
  });

  it("reports a game with a seed once, across documents sharing the storage", async () => {
    const store = memoryStore();
    for (let run = 0; run < 2; run++) {
      const h = await started({ store });
      // A log read again from its start: the same game, then a new one.
      h.emit("kvn://event", { type: "game_start", seed: 496858439 });
      h.emit("kvn://event", { type: "game_over", place: 8 });
      h.ctl.reportMatch(finished({ placement: 8 }));
      await settle();
      expect(h.reports).toHaveLength(run === 0 ? 1 : 0);
      h.ctl.stop();
    }
    expect(JSON.parse(store.data.get(STORAGE_KEY)!)).toEqual(["seed:496858439"]);
  });

  it("reports a game without a seed once per document", async () => {
    const store = memoryStore();
    const h = await started({ store });
    for (let i = 0; i < 2; i++) {
      h.emit("kvn://event", { type: "game_start", seed: null });
      h.emit("kvn://event", { type: "game_over", place: 8 });
      h.ctl.reportMatch(finished({ placement: 8 }));
      await settle();
    }
    expect(h.reports).toHaveLength(1);
    // A different game without a seed is its own game.
    h.emit("kvn://event", { type: "game_start", seed: null });
    h.emit("kvn://event", { type: "game_over", place: 2 });
    h.ctl.reportMatch(finished({ placement: 2 }));
    await settle();
    expect(h.reports).toHaveLength(2);

    const next = await started({ store });
    next.emit("kvn://event", { type: "game_start", seed: null });
    next.emit("kvn://event", { type: "game_over", place: 8 });
    next.ctl.reportMatch(finished({ placement: 8 }));
    await settle();
    expect(next.reports).toHaveLength(1);
  });

  it("takes the seed of the game that ended even when the next one has already started", async () => {
    const store = memoryStore();
    const h = await started({ store });
    h.emit("kvn://event", { type: "game_start", seed: 11 });
    h.emit("kvn://event", { type: "game_over", place: 1 });
    h.ctl.reportMatch(finished({ placement: 1 }));
    h.emit("kvn://event", { type: "game_start", seed: 22 });
    await settle();
    expect(JSON.parse(store.data.get(STORAGE_KEY)!)).toEqual(["seed:11"]);
  });

  it("does not report later a game that ended while the sync was off", async () => {
    const store = memoryStore();
    const off = await started({ store, enabled: false });
    off.emit("kvn://event", { type: "game_start", seed: 5 });
    off.emit("kvn://event", { type: "game_over", place: 4 });
    off.ctl.reportMatch(finished());
    await settle();
    off.ctl.stop();

    const on = await started({ store, enabled: true });
    on.emit("kvn://event", { type: "game_start", seed: 5 });
    on.emit("kvn://event", { type: "game_over", place: 4 });
    on.ctl.reportMatch(finished());
    await settle();
    expect([off.reports, on.reports]).toEqual([[], []]);
  });

  it("waits for the first configuration answer before deciding", async () => {
    let answer!: (v: unknown) => void;
    const h = harness();
    const invoke = vi.fn((cmd: string) =>
      cmd === "get_sync_config" ? new Promise((r) => (answer = r)) : Promise.resolve(null),
    );
    (h.ctl as unknown as { deps: { invoke: typeof invoke } }).deps.invoke = invoke;
    h.ctl.start();
    h.emit("kvn://event", { type: "game_start", seed: 9 });
    h.emit("kvn://event", { type: "game_over", place: 1 });
    h.ctl.reportMatch(finished());
    await settle();
    expect(h.reports).toHaveLength(0);
    answer({ token: "tok", enabled: true });
    await settle();
    expect(h.reports).toHaveLength(1);
  });

  it("keeps the most recent keys only", () => {
    const store = memoryStore();
    const games = new ReportedGames(store);
    for (let i = 0; i <= MAX_KEYS; i++) games.add(`seed:${i}`);
    const later = new ReportedGames(store);
    expect([later.has("seed:0"), later.has("seed:1"), later.has(`seed:${MAX_KEYS}`)]).toEqual([
      false,
      true,
      true,
    ]);
    expect(JSON.parse(store.data.get(STORAGE_KEY)!)).toHaveLength(MAX_KEYS);
  });

  it("a reloaded window knows the games without a seed it decided; a new window does not", () => {
    const local = memoryStore();
    const session = memoryStore();
    const key = ReportedGames.keyOf(null, {
      placement: 2,
      heroCard: "H",
      anomalyDbf: null,
      cards: ["A"],
    });
    expect(new ReportedGames(local, session).add(key)).toBe(true);
    expect(new ReportedGames(local, session).add(key)).toBe(false);
    expect(new ReportedGames(local, memoryStore()).add(key)).toBe(true);
    expect(local.data.get(STORAGE_KEY)).toBeUndefined();
  });

  it("survives a storage that holds garbage or refuses writes", () => {
    const store = memoryStore();
    store.data.set(STORAGE_KEY, "{not json");
    const games = new ReportedGames({
      getItem: store.getItem,
      setItem: () => {
        throw new Error("quota");
      },
    });
    expect(games.add("seed:1")).toBe(true);
    expect(games.add("seed:1")).toBe(false);
  });
});
