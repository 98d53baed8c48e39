import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearCardStatsCache } from "../../service/client";
import {
  deferred,
  installBridge,
  installService,
  type FakeBridge,
  type FakeService,
} from "../../sync/testDoubles";
import { MinionPool } from "./MinionPool";

const pc = (card_id: string, dbf_id: number, tribes: string[]) => ({
  card_id,
  dbf_id,
  name: card_id,
  tribes,
});
const A = pc("A", 1, ["demon"]);
const B = pc("B", 2, ["beast"]);
const C = pc("C", 3, ["mechanical"]);
const D = pc("D", 4, []);
const E = pc("E", 5, ["all"]);
const SIX = pc("SIX", 6, ["pirate"]);

let bridge: FakeBridge;
let svc: FakeService;
beforeEach(() => {
  vi.useFakeTimers();
  clearCardStatsCache();
  bridge = installBridge("pool");
  svc = installService();
  svc.routes.set("/api/v1/lobby", {
    tribes: [],
    pool: { "1": [A, B, D, E], "3": [C], "6": [SIX] },
    comps: { viable: [] },
  });
});
afterEach(() => {
  bridge.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const lobbyRequests = () => svc.requests.filter((r) => r.startsWith("/api/v1/lobby"));
const shownCards = () =>
  [...document.querySelectorAll("[data-card]")].map((e) => e.getAttribute("data-card")!);
const mark = (id: string) =>
  document.querySelector(`[data-card="${id}"]`)?.getAttribute("data-mark");
const chips = (row: string) => [...screen.getByTestId(row).querySelectorAll("button")];
const chip = (row: string, text: string) => chips(row).find((b) => b.textContent === text)!;

async function started(snapshot: unknown) {
  bridge.answers.set("get_game_snapshot", () => snapshot);
  render(<MinionPool />);
  await tick();
}

describe("MinionPool", () => {
  it("starts from the snapshot and asks for the pool 300 ms after the last new card", async () => {
    await started({ shop_seen: ["A", "B"], shop: ["B"], active_comp: null });
    expect(screen.getByTestId("pool-empty").textContent).toBe("Loading stats…");
    await tick(299);
    expect(lobbyRequests()).toEqual([]);
    await tick(1);
    expect(lobbyRequests()).toEqual(["/api/v1/lobby?cards=A%2CB"]);
    expect(shownCards()).toEqual(["A", "B", "D", "E", "C", "SIX"]);
    expect(screen.getByTestId("shown-count").textContent).toBe("6");

    act(() => bridge.emit("kvn://event", { type: "shop_changed", card_ids: ["C"] }));
    await tick(200);
    act(() => bridge.emit("kvn://event", { type: "shop_changed", card_ids: ["C", "SIX"] }));
    act(() => bridge.emit("kvn://event", { type: "shop_changed", card_ids: ["SIX", "C"] }));
    await tick(300);
    expect(lobbyRequests()).toEqual([
      "/api/v1/lobby?cards=A%2CB",
      "/api/v1/lobby?cards=A%2CB%2CC%2CSIX",
    ]);
  });

  it("falls back to the cards query parameter without a snapshot", async () => {
    window.history.replaceState(null, "", "/?pool=1&cards=A,,C");
    bridge.answers.set("get_game_snapshot", () => {
      throw new Error("no snapshot");
    });
    render(<MinionPool />);
    await tick();
    await tick(300);
    expect(lobbyRequests()).toEqual(["/api/v1/lobby?cards=A%2CC"]);
  });

  it("filters by tier and type with their clearing rules", async () => {
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    expect(chips("type-row").map((b) => b.textContent)).toEqual([
      "All",
      "Beast",
      "Demon",
      "Mech",
      "Pirate",
      "Neutral",
    ]);
    expect(chips("tier-row").map((b) => b.textContent)).toEqual(["All", "T1", "T3", "T6"]);

    fireEvent.click(chip("type-row", "Demon"));
    // The card of every type passes the type filter; tiers left empty disappear.
    expect(shownCards()).toEqual(["A", "E"]);
    fireEvent.click(chip("type-row", "Demon"));
    expect(shownCards()).toHaveLength(6);

    fireEvent.click(chip("tier-row", "T6"));
    expect(shownCards()).toEqual(["SIX"]);
    expect(chip("tier-row", "T6").getAttribute("aria-pressed")).toBe("true");
    expect(chip("tier-row", "All").getAttribute("aria-pressed")).toBe("false");

    // A new pool without tier 6 clears the tier filter.
    svc.routes.set("/api/v1/lobby", {
      tribes: [],
      pool: { "1": [A], "2": [B] },
      comps: { viable: [] },
    });
    act(() => bridge.emit("kvn://event", { type: "shop_changed", card_ids: ["B"] }));
    await tick(300);
    expect(shownCards()).toEqual(["A", "B"]);
    expect(chip("tier-row", "All").getAttribute("aria-pressed")).toBe("true");
  });

  it("rings the comp's cards, marks those in the tavern to buy and dims the rest until the comp closes", async () => {
    svc.routes.set("/api/v1/comps/demons", {
      name: "Demons",
      core_cards: [{ ...A, tech_level: 1 }],
      addon_cards: [{ ...C }],
      tips: [],
    });
    await started({ shop_seen: ["A"], shop: ["A", "B"], active_comp: "demons" });
    await tick(300);
    expect([mark("A"), mark("C"), mark("B"), mark("SIX")]).toEqual(["buy", "comp", "dim", "dim"]);
    expect(document.querySelector('[data-card="A"]')!.textContent).toBe("BUY");

    act(() => bridge.emit("kvn://active-comp", null));
    await tick();
    expect(new Set(shownCards().map(mark))).toEqual(new Set(["plain"]));
  });

  it("a failed comp request removes the highlighting; a failed pool request keeps the last pool", async () => {
    svc.routes.set("/api/v1/comps/gone", 503);
    await started({ shop_seen: ["A"], shop: [], active_comp: "gone" });
    await tick(300);
    expect(mark("A")).toBe("plain");
    svc.routes.set("/api/v1/lobby", 503);
    act(() => bridge.emit("kvn://event", { type: "shop_changed", card_ids: ["B"] }));
    await tick(300);
    expect(shownCards()).toHaveLength(6);
  });

  it("shows a card whose answer has no tribes as a card of no type", async () => {
    const bare: Partial<ReturnType<typeof pc>> = pc("BARE", 9, []);
    delete bare.tribes;
    svc.routes.set("/api/v1/lobby", { tribes: [], pool: { "1": [A, bare], "2": null } });
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    expect(shownCards()).toEqual(["A", "BARE"]);
    act(() => chip("type-row", "Neutral").click());
    expect(shownCards()).toEqual(["BARE"]);
  });

  it("says why the pool did not come, waits 10 s before calling silence a failure, and retries on request", async () => {
    const slow = deferred<unknown>();
    svc.routes.set("/api/v1/lobby", slow.promise);
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    await tick(9_999);
    expect(screen.getByTestId("pool-empty").textContent).toBe("Loading stats…");
    await tick(1);
    expect(screen.getByTestId("stats-failure").textContent).toContain("not answering");

    // The late answer still counts.
    slow.resolve({ tribes: [], pool: { "1": [A] } });
    await tick();
    expect(shownCards()).toEqual(["A"]);
    expect(lobbyRequests()).toHaveLength(1);
  });

  it("a failed pool request is shown with a Retry that the player starts", async () => {
    svc.routes.set("/api/v1/lobby", 502);
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    expect(screen.getByTestId("stats-failure").textContent).toContain("Stats service error 502");
    await tick(60_000);
    expect(lobbyRequests()).toHaveLength(1);
    svc.routes.set("/api/v1/lobby", { tribes: [], pool: { "1": [A] } });
    await act(async () => screen.getByRole("button", { name: "Retry" }).click());
    await tick();
    expect(lobbyRequests()).toHaveLength(2);
    expect(shownCards()).toEqual(["A"]);
  });

  it("a new game empties the window back to detecting", async () => {
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    act(() => bridge.emit("kvn://event", { type: "game_start", seed: 7 }));
    await tick();
    expect(screen.getByTestId("pool-empty").textContent).toBe("detecting…");
    expect(screen.queryByTestId("tier-row")).toBeNull();
    expect(screen.queryByTestId("type-row")).toBeNull();
  });

  it("previews the card pointed at last with its statistics", async () => {
    const slowA = deferred<unknown>();
    svc.routes.set("/api/v1/cards/1/stats", slowA.promise);
    svc.routes.set("/api/v1/cards/2/stats", { stats: { avg_placement: 3.5, data_points: 12345 } });
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    const a = document.querySelector('[data-card="A"]')!;
    const b = document.querySelector('[data-card="B"]')!;
    fireEvent.mouseEnter(a);
    expect(screen.getByTestId("preview-stats").textContent).toBe("Loading stats…");
    fireEvent.mouseLeave(a);
    fireEvent.mouseEnter(b);
    await tick();
    slowA.resolve({ stats: { avg_placement: 5.0 } });
    await tick();
    expect(screen.getByTestId("preview-stats").textContent).toBe("3.50Avg· 12,345 games");

    fireEvent.mouseLeave(screen.getByTestId("pool-body"));
    expect(screen.queryByTestId("preview-layer")).toBeNull();
  });

  it("shows no data when a card's statistics fail, and asks again next time", async () => {
    svc.routes.set("/api/v1/cards/4/stats", 503);
    await started({ shop_seen: ["A"], shop: [] });
    await tick(300);
    const d = document.querySelector('[data-card="D"]')!;
    fireEvent.mouseEnter(d);
    await tick();
    expect(screen.getByTestId("preview-stats").textContent).toBe("no data");
    fireEvent.mouseLeave(d);
    fireEvent.mouseEnter(d);
    await tick();
    expect(svc.requests.filter((r) => r.startsWith("/api/v1/cards/4/stats"))).toHaveLength(2);
  });
});
