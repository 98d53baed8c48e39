// The end of the hero pick against a window that applies requests in either
// order: the overlay must come back exactly to the frame the app restores.
import { act, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeBridge, installBridge } from "../../sync/testDoubles";
import { MainOverlay } from "./MainOverlay";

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

const USER = { width: 447, height: 700 };
const BANNER = { width: 1190, height: 160 };

interface Landing {
  /** Delay before the shell applies the app's restore of the user's frame. */
  restore: number;
  /** Delay before the shell applies a size the document asked for. */
  fit: number;
}

function modelWindow(fake: FakeBridge, landing: Landing) {
  const happy = (window as unknown as { happyDOM: { setViewport(v: object): void } }).happyDOM;
  let size = { ...USER };
  const apply = (s: { width: number; height: number }) => {
    size = { ...s };
    happy.setViewport({ width: Math.round(s.width), height: Math.round(s.height) });
  };
  const later = (ms: number, fn: () => void) => (ms ? setTimeout(fn, ms) : fn());
  apply(USER);
  const asked: { width: number; height: number; afterEnd: boolean }[] = [];
  let ended = false;
  fake.bridge.window.innerSize = async () => ({ ...size });
  fake.bridge.window.setSize = async (s) => {
    asked.push({ ...s, afterEnd: ended });
    later(landing.fit, () => apply(s));
  };
  fake.answers.set("begin_hero_pick_layout", () => {
    apply(BANNER);
    return null;
  });
  fake.answers.set("end_hero_pick_layout", () => {
    ended = true;
    later(landing.restore, () => apply(USER));
    return { width: USER.width, height: USER.height };
  });
  return { asked, size: () => size };
}

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string) => {
      const url = new URL(input);
      const ids = url.searchParams.get("cards")?.split(",") ?? [];
      const body =
        url.pathname === "/api/v1/hero_picks"
          ? { heroes: ids.map((id) => ({ card_id: id, name: id, best_comps: [] })) }
          : { tribes: [], pool: {}, comps: { viable: [] } };
      return new Response(JSON.stringify(body), { status: 200 });
    }),
  );
  fake = installBridge("main", {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  fake.remove();
});

const flush = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const emit = async (event: object) => {
  await act(async () => fake.emit("kvn://event", event));
  await flush(20);
};

describe("the end of the hero-pick banner", () => {
  it.each<[string, Landing]>([
    ["the restore lands before the fit", { restore: 0, fit: 40 }],
    ["the fit lands before the restore", { restore: 40, fit: 0 }],
    ["both land late, the fit last", { restore: 30, fit: 60 }],
  ])("gives back the user's width when %s", async (_name, landing) => {
    const win = modelWindow(fake, landing);
    render(<MainOverlay />);
    await flush(20);
    await emit({ type: "game_start", seed: null });
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2", "H3"] });
    expect(win.size()).toEqual(BANNER);
    await emit({ type: "hero_picked", card_id: "H2" });
    await flush(200);

    expect(win.size().width).toBe(USER.width);
    const afterEnd = win.asked.filter((a) => a.afterEnd);
    expect(afterEnd.length).toBeGreaterThan(0);
    expect(afterEnd.map((a) => a.width)).toEqual(afterEnd.map(() => USER.width));
    expect(window.innerWidth).toBe(USER.width);
  });
});
