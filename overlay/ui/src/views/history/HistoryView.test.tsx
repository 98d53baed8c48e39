import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  installBridge,
  installService,
  type FakeBridge,
  type FakeService,
} from "../../sync/testDoubles";
import { colors } from "../../theme/colors";
import { HistoryView } from "./HistoryView";
import { VERSION_POLL_MS } from "./historyWatch";

const game = (key: string, hero: string, placement: number, started: string) => ({
  key,
  started,
  hero,
  placement,
  turns: 11,
  tier: 5,
  anomaly_dbf: key === "3" ? 101 : null,
  heroes_offered: [hero],
  trinkets_picked: [],
  cards: ["BGS_004"],
  comp: null,
});
const GAMES = [
  game("3", "HERO_A", 1, "2025-03-03T21:00:00"),
  game("2", "HERO_B", 7, "2025-03-02T21:00:00"),
  game("1", "HERO_A", 4, "2025-03-01T21:00:00"),
];

let bridge: FakeBridge;
let svc: FakeService;
let stored: unknown[];
beforeEach(() => {
  vi.useFakeTimers();
  svc = installService(); // by default the service answers nothing
  bridge = installBridge("history");
  stored = [...GAMES];
  bridge.answers.set("get_history", () => ({ games: stored, notice: null, import: {} }));
  bridge.answers.set("export_history_csv", () => "/home/p/Downloads/korvane-history.csv");
});
afterEach(() => {
  bridge.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const shownKeys = () =>
  screen.queryAllByTestId("history-game").map((e) => e.getAttribute("data-key"));
const heroOrder = () => screen.getAllByTestId("hero-row").map((e) => e.getAttribute("data-hero"));

describe("HistoryView", () => {
  it("draws each game's health by round from its fights, and nothing for a game without", async () => {
    stored = [
      {
        ...GAMES[0],
        fights: [
          { round: 1, outcome: "win", damage: 3, health: 30, armor: 5 },
          { round: 2, outcome: "loss", damage: 9, health: 30, armor: 5 },
        ],
      },
      GAMES[1],
    ];
    render(<HistoryView />);
    await flush();
    const charts = screen.getAllByTestId("health-chart");
    expect(charts).toHaveLength(1);
    expect(charts[0].closest("[data-testid=history-game]")?.getAttribute("data-key")).toBe("3");
    expect(charts[0].dataset.health).toBe("0:35 1:35 2:26");
    expect(charts[0].getAttribute("aria-label")).toBe("Health by round: 35, 35, 26");
  });

  it("lists the games newest first with coloured placements, tier and anomaly", async () => {
    render(<HistoryView />);
    await flush();
    expect(shownKeys()).toEqual(["3", "2", "1"]);
    const places = screen.getAllByTestId("game-placement");
    expect(places.map((p) => p.textContent)).toEqual(["1", "7", "4"]);
    expect(places.map((p) => p.style.color)).toEqual([
      colors.rankGood,
      colors.rankBad,
      colors.rankMid,
    ]);
    expect(screen.getAllByTestId("history-game")[0].textContent).toContain("2025-03-03 21:00");
    expect(screen.getAllByTestId("history-game")[0].textContent).toContain("Anomaly 101");
    expect(screen.getAllByTestId("game-tier")[0].textContent).toBe("T5");
    // The portrait goes through CardImage, by card id.
    expect(screen.getAllByRole("img")[0].getAttribute("alt")).toBe("HERO_A");
    expect(bridge.invokes.filter(([c]) => c === "card_art_path")[0][1]).toMatchObject({
      cardId: "HERO_A",
      dbfId: 0,
    });
  });

  it("names the heroes as the web service does, by card id where it has no answer", async () => {
    svc.routes.set("/api/v1/hero_picks", {
      heroes: [{ card_id: "HERO_A", name: "Alpha", best_comps: [] }],
    });
    render(<HistoryView />);
    await flush();
    await flush();
    const names = screen
      .getAllByTestId("history-game")
      .map((li) => li.querySelector(".font-semibold")!.textContent);
    expect(names).toEqual(["Alpha", "HERO_B", "Alpha"]);
    expect(svc.requests.filter((r) => r.startsWith("/api/v1/hero_picks"))).toEqual([
      "/api/v1/hero_picks?cards=HERO_A%2CHERO_B",
    ]);
    expect(screen.getAllByRole("img")[0].getAttribute("alt")).toBe("Alpha");
  });

  it("without the service names heroes and the anomaly from the overlay's own catalogue", async () => {
    stored = [
      { ...game("9", "BG20_HERO_280_SKIN_A", 2, "2024-04-16T20:00:00"), anomaly_dbf: 103113 },
    ];
    render(<HistoryView />);
    await flush();
    await flush();
    const row = screen.getByTestId("history-game");
    expect(row.querySelector(".font-semibold")!.textContent).toBe("Kurtrus Ashfallen");
    expect(row.textContent).toContain("Anomaly Reservas de ánima de Denathrius");
    expect(row.textContent).not.toContain("103113");
  });

  it("sorts the heroes by a clicked column and filters the games by hero", async () => {
    stored = [...GAMES, game("0", "HERO_A", 3, "2025-02-28T21:00:00")];
    render(<HistoryView />);
    await flush();
    expect(heroOrder()).toEqual(["HERO_A", "HERO_B"]); // by games
    fireEvent.click(document.querySelector('[data-sort="avg"]')!);
    expect(heroOrder()).toEqual(["HERO_A", "HERO_B"]); // 2.67 before HERO_B's single game
    fireEvent.click(document.querySelector('[data-sort="avg"]')!);
    // Worst first: HERO_B's one game is too few to rank either way.
    expect(heroOrder()).toEqual(["HERO_A", "HERO_B"]);
    const rowA = screen
      .getAllByTestId("hero-row")
      .find((r) => r.getAttribute("data-hero") === "HERO_A")!;
    expect(rowA.textContent).toContain("2.67");
    expect(rowA.textContent).toContain("100%"); // top 4
    expect(rowA.textContent).toContain("33%"); // first
    const rowB = screen
      .getAllByTestId("hero-row")
      .find((r) => r.getAttribute("data-hero") === "HERO_B")!;
    expect(rowB.querySelector("[data-testid=hero-few]")?.textContent).toBe("few games");
    expect(rowB.textContent).not.toContain("7.0");

    const select = screen.getByTestId("hero-filter") as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "HERO_B" } });
    expect(shownKeys()).toEqual(["2"]);
    fireEvent.change(select, { target: { value: "" } });
    expect(shownKeys()).toEqual(["3", "2", "1", "0"]);
    fireEvent.click(rowA);
    expect(shownKeys()).toEqual(["3", "1", "0"]);
  });

  it("draws the placements of the shown games, oldest on the left", async () => {
    render(<HistoryView />);
    await flush();
    const dots = [...screen.getByTestId("placement-chart").querySelectorAll("circle")];
    expect(dots.map((d) => d.getAttribute("data-placement"))).toEqual(["4", "7", "1"]);
    const xs = dots.map((d) => Number(d.getAttribute("cx")));
    expect(xs[0]).toBeLessThan(xs[1]);
    expect(xs[1]).toBeLessThan(xs[2]);
    const ys = dots.map((d) => Number(d.getAttribute("cy")));
    expect(ys[2]).toBeLessThan(ys[0]); // first place higher than fourth
    expect(ys[0]).toBeLessThan(ys[1]);
    expect(
      screen.getByTestId("placement-chart").querySelector("polyline")!.getAttribute("points"),
    ).toBe(dots.map((d) => `${d.getAttribute("cx")},${d.getAttribute("cy")}`).join(" "));
  });

  it("exports the shown games as CSV with names beside ids, says where, and opens the folder", async () => {
    svc.routes.set("/api/v1/hero_picks", {
      heroes: [{ card_id: "HERO_B", name: "Beta, the Second", best_comps: [] }],
    });
    render(<HistoryView />);
    await flush();
    await flush();
    expect(screen.queryByTestId("open-export-folder")).toBeNull();
    fireEvent.change(screen.getByTestId("hero-filter"), { target: { value: "HERO_B" } });
    fireEvent.click(screen.getByTestId("export-csv"));
    await flush();
    const call = bridge.invokes.find(([c]) => c === "export_history_csv")!;
    const csv = String(call[1]!.csv).split("\r\n");
    expect(csv[0]).toBe(
      "started,hero,hero_name,placement,turns,tier,anomaly_dbf,anomaly_name,heroes_offered," +
        "heroes_offered_names,trinkets_picked,trinkets_picked_names,cards,cards_names,comp,key",
    );
    expect(csv.slice(1)).toEqual([
      // The hero by the service's name, the card by the overlay's own catalogue.
      '2025-03-02T21:00:00,HERO_B,"Beta, the Second",7,11,5,,,HERO_B,"Beta, the Second",,,BGS_004,Wrath Weaver,,2',
      "",
    ]);
    expect(screen.getByTestId("history-exported").textContent).toBe(
      "Saved to /home/p/Downloads/korvane-history.csv",
    );
    fireEvent.click(screen.getByTestId("open-export-folder"));
    await flush();
    // No path from the document: the core opens its own exports folder.
    expect(bridge.invokes.filter(([c]) => c === "open_export_folder")).toEqual([
      ["open_export_folder", {}],
    ]);
  });

  it("a failed export offers no folder to open", async () => {
    bridge.answers.set("export_history_csv", () => {
      throw new Error("cannot write /x/korvane-history.csv");
    });
    render(<HistoryView />);
    await flush();
    fireEvent.click(screen.getByTestId("export-csv"));
    await flush();
    expect(screen.getByTestId("history-exported").textContent).toContain("Export failed:");
    expect(screen.queryByTestId("open-export-folder")).toBeNull();
  });

  it("reloads when the store changed under it: another process's import, seen by polling or on focus", async () => {
    let version = "1:1";
    bridge.answers.set("get_history_version", () => version);
    stored = [GAMES[0]];
    render(<HistoryView />);
    await flush();
    expect(shownKeys()).toEqual(["3"]);
    const loads = () => bridge.invokes.filter(([c]) => c === "get_history").length;
    const before = loads();
    // Nothing changed: polling reads the version only.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(VERSION_POLL_MS * 2);
    });
    expect(loads()).toBe(before);
    // `kvn-overlay --import-logs` wrote two games.
    stored = [...GAMES];
    version = "1:2";
    await act(async () => {
      await vi.advanceTimersByTimeAsync(VERSION_POLL_MS);
    });
    await flush();
    expect(shownKeys()).toEqual(["3", "2", "1"]);
    // Shown again (focused) after another write: reloaded at once, before the next poll.
    stored = [GAMES[1]];
    version = "1:3";
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(0);
    });
    await flush();
    expect(shownKeys()).toEqual(["2"]);
  });

  it("shows an unfinished game as unfinished with what is known, outside the figures", async () => {
    stored = [
      { ...GAMES[0], key: "u1", placement: null, hero: null, turns: 3, tier: 2 },
      { ...GAMES[1], key: "u2", placement: null, turns: 6 },
      GAMES[2],
    ];
    render(<HistoryView />);
    await flush();
    expect(shownKeys()).toEqual(["u1", "u2", "1"]);
    const rows = screen.getAllByTestId("history-game");
    expect(rows.map((r) => r.hasAttribute("data-unfinished"))).toEqual([true, true, false]);
    expect(rows[0].textContent).toContain("2025-03-03 21:00 · 3 turns · unfinished");
    expect(rows[1].textContent).toContain("HERO_B");
    expect(rows[1].textContent).toContain("unfinished");
    // Only the finished game counts: one hero row, one chart point.
    expect(heroOrder()).toEqual(["HERO_A"]);
    const dots = screen.getByTestId("placement-chart").querySelectorAll("circle");
    expect([...dots].map((d) => d.getAttribute("data-placement"))).toEqual(["4"]);
  });

  it("follows import progress and reloads when games are added", async () => {
    stored = [];
    render(<HistoryView />);
    await flush();
    expect(screen.getByTestId("history-empty")).toBeTruthy();
    fireEvent.click(screen.getByTestId("import-logs"));
    expect(bridge.invokes.some(([c]) => c === "import_history")).toBe(true);
    await act(async () =>
      bridge.emit("kvn://history-import", { running: true, done: 2, total: 5 }),
    );
    expect(screen.getByTestId("history-import").textContent).toBe("Reading logs… 2 / 5");
    expect((screen.getByTestId("import-logs") as HTMLButtonElement).disabled).toBe(true);
    stored = [GAMES[0]];
    await act(async () => {
      bridge.emit("kvn://history-import", {
        running: false,
        done: 5,
        total: 5,
        added: 1,
        existing: 0,
      });
      bridge.emit("kvn://history-changed", null);
    });
    await flush();
    expect(screen.getByTestId("history-import").textContent).toBe(
      "1 game added, 0 already recorded",
    );
    expect(shownKeys()).toEqual(["3"]);
  });

  it("shows the core's notice about a database moved aside, and copes without the core", async () => {
    bridge.answers.set("get_history", () => ({
      games: [],
      notice:
        "The history database could not be read; it was moved to history.sqlite3.corrupt-1 and a new history was started.",
      import: {},
    }));
    render(<HistoryView />);
    await flush();
    expect(screen.getByTestId("history-notice").textContent).toContain(
      "moved to history.sqlite3.corrupt-1",
    );
  });

  it("without an answer from the core says the history cannot be read", async () => {
    bridge.answers.set("get_history", () => {
      throw new Error("boom");
    });
    render(<HistoryView />);
    await flush();
    expect(screen.getByTestId("history-notice").textContent).toBe(
      "The history cannot be read right now.",
    );
    expect(screen.getByTestId("history-empty")).toBeTruthy();
  });
});
