import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STATS_PATIENCE_MS } from "../../service/statsRequest";
import type { CompDetail } from "../../service/types";
import {
  deferred,
  installBridge,
  installService,
  type FakeBridge,
  type FakeService,
} from "../../sync/testDoubles";
import { CompGuide } from "./CompGuide";

const card = (card_id: string, tech_level?: number | null) => ({
  card_id,
  dbf_id: card_id.length,
  name: `${card_id} name`,
  tech_level,
});

const detail = (name: string, over: Partial<CompDetail> = {}): CompDetail => ({
  name,
  power_level: "A",
  stats: { avg_placement: 3.61, first_place_rate: 0.184, top4_rate: 0.612 },
  core_cards: [card("C3", 3), card("A1", 1), card("N"), card("B1", 1)],
  tips: [],
  ...over,
});

let bridge: FakeBridge;
let svc: FakeService;
beforeEach(() => {
  bridge = installBridge("comp");
  svc = installService();
});
afterEach(() => {
  bridge.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// Lets every timer the view set within `ms` run, on a clock of the test's own
// (waitFor still polls: the fake clock also moves with real time).
const fakeClock = () => vi.useFakeTimers({ shouldAdvanceTime: true });
const passes = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const title = () => screen.getByTestId("comp-title").textContent;
const names = (testId: string) =>
  [...screen.getByTestId(testId).querySelectorAll("[data-card]")].map((e) =>
    e.getAttribute("data-card"),
  );

describe("CompGuide", () => {
  it("loads its comp, follows announcements and ignores a null one", async () => {
    svc.routes.set("/api/v1/comps/x", detail("Comp X"));
    svc.routes.set("/api/v1/comps/y", detail("Comp Y"));
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(title()).toBe("Comp X"));
    expect(svc.requests).toEqual(["/api/v1/comps/x?"]);

    act(() => bridge.emit("kvn://active-comp", "y"));
    expect(title()).toBe("Loading stats…");
    await waitFor(() => expect(title()).toBe("Comp Y"));

    act(() => bridge.emit("kvn://active-comp", null));
    act(() => bridge.emit("kvn://active-comp", ""));
    await Promise.resolve();
    expect(title()).toBe("Comp Y");
    expect(svc.requests).toHaveLength(2);
  });

  it("waits for an announcement when opened without a comp", async () => {
    svc.routes.set("/api/v1/comps/z", detail("Comp Z"));
    render(<CompGuide initialSlug={null} />);
    expect(title()).toBe("Loading stats…");
    expect(svc.requests).toEqual([]);
    act(() => bridge.emit("kvn://active-comp", "z"));
    await waitFor(() => expect(title()).toBe("Comp Z"));
  });

  it("orders cards by tier, a missing tier first, keeping the service order within a tier", async () => {
    svc.routes.set(
      "/api/v1/comps/x",
      detail("Comp X", { addon_cards: [card("Q", 2), card("P", 1)] }),
    );
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(title()).toBe("Comp X"));
    expect(names("grid-core")).toEqual(["N", "A1", "B1", "C3"]);
    expect(names("grid-addons")).toEqual(["P", "Q"]);
    expect(screen.getByTestId("grid-core").textContent).toContain("T3");
  });

  it("with no tips and no add-ons shows only the statistics and the core cards", async () => {
    svc.routes.set("/api/v1/comps/x", detail("Comp X"));
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(title()).toBe("Comp X"));
    expect(screen.queryByTestId("grid-addons")).toBeNull();
    expect(screen.queryByTestId("tips")).toBeNull();
    expect(screen.getByTestId("comp-avg").textContent).toBe("3.61");
    expect(screen.getByTestId("comp-body").textContent).toContain("18%");
  });

  it("shows tips with their commit line and author", async () => {
    svc.routes.set(
      "/api/v1/comps/x",
      detail("Comp X", {
        tips: [{ tip: "Roll at 6.", when_to_commit: "Tier 4", author: "Ann" }, { tip: "Plain." }],
      }),
    );
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(screen.getByTestId("tips")).toBeTruthy());
    const text = screen.getByTestId("tips").textContent!;
    expect(text).toContain("Commit Tier 4");
    expect(text).toContain("— Ann");
    expect(text.indexOf("Roll at 6.")).toBeLessThan(text.indexOf("Plain."));
  });

  it("drops the answer for a replaced comp and says why the new one failed", async () => {
    fakeClock();
    const slow = deferred<unknown>();
    svc.routes.set("/api/v1/comps/x", slow.promise);
    svc.routes.set("/api/v1/comps/y", 503);
    render(<CompGuide initialSlug="x" />);
    act(() => bridge.emit("kvn://active-comp", "y"));
    await waitFor(() =>
      expect(screen.getByTestId("stats-failure").textContent).toContain("Stats service error 503"),
    );
    slow.resolve(detail("Comp X"));
    await passes(2 * STATS_PATIENCE_MS);
    expect(screen.getByTestId("stats-failure")).toBeTruthy();
    expect(title()).not.toContain("retrying");
    expect(screen.queryByTestId("comp-body")).toBeNull();
  });

  it("asks again only when the player retries, and shows the comp then", async () => {
    fakeClock();
    svc.routes.set("/api/v1/comps/x", new TypeError("Failed to fetch"));
    render(<CompGuide initialSlug="x" />);
    await waitFor(() =>
      expect(screen.getByTestId("stats-failure").textContent).toContain(
        "Stats service unreachable",
      ),
    );
    await passes(10 * STATS_PATIENCE_MS);
    expect(svc.requests).toHaveLength(1);

    svc.routes.set("/api/v1/comps/x", detail("Comp X"));
    act(() => screen.getByRole("button", { name: "Retry" }).click());
    await waitFor(() => expect(title()).toBe("Comp X"));
    expect(svc.requests).toHaveLength(2);
    expect(screen.queryByTestId("stats-failure")).toBeNull();
  });

  it("shows the cards of a comp whose answer has no tips and no add-ons", async () => {
    const bare: Partial<CompDetail> = detail("Bare");
    delete bare.tips;
    svc.routes.set("/api/v1/comps/x", bare);
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(title()).toBe("Bare"));
    expect(names("grid-core")).toHaveLength(4);
    expect(screen.queryByTestId("tips")).toBeNull();
  });

  it("zooms the card under the pointer and closes through the app", async () => {
    svc.routes.set("/api/v1/comps/x", detail("Comp X"));
    render(<CompGuide initialSlug="x" />);
    await waitFor(() => expect(title()).toBe("Comp X"));
    const a1 = screen.getByTestId("grid-core").querySelector('[data-card="A1"]')!;
    const b1 = screen.getByTestId("grid-core").querySelector('[data-card="B1"]')!;
    fireEvent.mouseEnter(a1);
    expect(screen.getByTestId("zoom-layer").textContent).toBe("A1 name");
    // Leaving a card that is no longer zoomed keeps the zoom.
    fireEvent.mouseEnter(b1);
    fireEvent.mouseLeave(a1);
    expect(screen.getByTestId("zoom-layer").textContent).toBe("B1 name");

    fireEvent.mouseLeave(b1);
    expect(screen.queryByTestId("zoom-layer")).toBeNull();

    screen.getByRole("button", { name: "Close" }).click();
    expect(bridge.invokes.map(([c]) => c)).toContain("close_overlay_window");
  });
});
