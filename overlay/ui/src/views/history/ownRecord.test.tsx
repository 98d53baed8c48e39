import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  installBridge,
  installService,
  type FakeBridge,
  type FakeService,
} from "../../sync/testDoubles";
import { HeroPickPanel } from "../main/HeroPickPanel";
import { MainOverlay } from "../main/MainOverlay";
import { ownRecordText, readOwnRecords } from "./ownRecord";

vi.mock("../../sync/useSyncController", () => ({
  useSyncController: () => ({
    enabled: false,
    connected: false,
    needsReconnect: false,
    lastSyncOk: false,
    setEnabled: () => {},
    reportMatch: () => {},
  }),
}));

let bridge: FakeBridge;
let svc: FakeService;
beforeEach(() => {
  vi.useFakeTimers();
  svc = installService();
  bridge = installBridge("main");
  bridge.answers.set("get_hero_records", (args) =>
    (args!.heroes as string[]).map((id) => (id === "H1" ? { games: 7, average: 3.4 } : null)),
  );
});
afterEach(() => {
  bridge.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
const flush = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const hero = (card_id: string) => ({
  card_id,
  name: `Hero ${card_id}`,
  stats: { avg_placement: 4, top1_rate: 0.1, top4_rate: 0.5 },
  best_comps: [],
});

describe("the player's own record in the hero pick", () => {
  it.each([
    [{ games: 7, average: 3.4 }, "You 3.4 · 7 games"],
    [{ games: 1, average: 8 }, "You 8.0 · 1 game"],
    [null, null],
  ])("reads %j as %j", (record, text) => {
    expect(ownRecordText(readOwnRecords([record], 1)[0])).toBe(text);
  });

  it("shows the record beside the service's figures only for heroes the player has played", async () => {
    render(<HeroPickPanel heroes={[hero("H1"), hero("H2")]} layout="column" />);
    await flush();
    const cards = screen.getAllByTestId("hero-card");
    expect(cards[0].querySelector('[data-testid="hero-own"]')!.textContent).toBe(
      "You 3.4 · 7 games",
    );
    expect(cards[0].querySelector('[data-testid="hero-avg"]')!.textContent).toBe("4.00");
    expect(cards[1].querySelector('[data-testid="hero-own"]')).toBeNull();
    expect(bridge.invokes.filter(([c]) => c === "get_hero_records")).toEqual([
      ["get_hero_records", { heroes: ["H1", "H2"] }],
    ]);
  });

  it("shows nothing of its own when the core has no answer", async () => {
    bridge.answers.set("get_hero_records", () => {
      throw new Error("no history");
    });
    render(<HeroPickPanel heroes={[hero("H1")]} layout="row" />);
    await flush();
    expect(screen.getAllByTestId("hero-card")).toHaveLength(1);
    expect(screen.queryByTestId("hero-own")).toBeNull();
  });

  it("still shows the record when the web service does not answer", async () => {
    svc.routes.set("/api/v1/hero_picks", new TypeError("Failed to fetch"));
    render(<MainOverlay />);
    await flush();
    await act(async () => bridge.emit("kvn://event", { type: "game_start", seed: null }));
    await act(async () =>
      bridge.emit("kvn://event", { type: "heroes_offered", card_ids: ["H1", "H2"] }),
    );
    await flush(1000);
    await flush();
    expect(screen.getByTestId("failed-pill")).toBeTruthy();
    expect(screen.getByTestId("hero-own").textContent).toBe("You 3.4 · 7 games");
  });
});
