import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeBridge, commands, installBridge } from "../../sync/testDoubles";
import { STATS_PATIENCE_MS } from "../../service/statsRequest";
import { clearLearntNames } from "../../catalogue/learntNames";
import { MainOverlay } from "./MainOverlay";
import { autoZoom } from "./rules";

const reportMatch = vi.fn();
vi.mock("../../sync/useSyncController", () => ({
  useSyncController: () => ({
    enabled: true,
    connected: true,
    needsReconnect: false,
    lastSyncOk: false,
    setEnabled: () => {},
    reportMatch,
  }),
}));

// Answers of the web service by path.
type Route = (q: URLSearchParams) => unknown;
const defaultService: Record<string, Route> = {
  "/api/v1/hero_picks": (q) => ({
    heroes: q
      .get("cards")!
      .split(",")
      .map((id, i) => ({
        card_id: id,
        name: `Hero ${id}`,
        stats: { avg_placement: [4.1, 3.95, 3.95][i] ?? 4, top1_rate: 0.125, top4_rate: 0.5 },
        best_comps: [],
      })),
  }),
  "/api/v1/lobby": () => ({
    tribes: ["beast", "demon"],
    pool: { "1": [{ card_id: "A", dbf_id: 1, name: "A", tribes: ["beast"] }] },
    comps: { viable: [{ slug: "beasts", name: "Beasts", required_tribes: ["beast"] }] },
    hero: { name: "Lobby hero" },
  }),
  "/api/v1/trinket_picks": () => ({
    trinkets: [{ card_id: "T1", name: "Trinket one", stats: { avg_placement: 4 } }],
  }),
  "/api/v1/comps/beasts": () => ({
    name: "Beasts",
    core_cards: [{ card_id: "A", dbf_id: 1, name: "Alpha" }],
    addon_cards: [{ card_id: "B", dbf_id: 2, name: "Beta" }],
    tips: [],
  }),
};

let fake: FakeBridge;
let requests: URL[];
let service: Record<string, Route>;

beforeEach(() => {
  vi.useFakeTimers();
  reportMatch.mockReset();
  requests = [];
  service = { ...defaultService };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string) => {
      const url = new URL(input);
      requests.push(url);
      const answer = service[url.pathname];
      if (!answer) return new Response("", { status: 404 });
      const body = await answer(url.searchParams);
      const status = (body as { __status?: number } | null)?.__status;
      if (status) return new Response("{}", { status });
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

const flush = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

async function emit(event: object) {
  await act(async () => fake.emit("kvn://event", event));
  await flush();
}

const lobbyRequests = () => requests.filter((u) => u.pathname === "/api/v1/lobby");

async function startLobby() {
  render(<MainOverlay />);
  await flush();
  await emit({ type: "game_start", seed: null });
  await emit({ type: "heroes_offered", card_ids: ["H1", "H2", "H3"] });
  await emit({ type: "hero_picked", card_id: "H2" });
}

describe("MainOverlay", () => {
  it("shows the idle pill before any game event", async () => {
    render(<MainOverlay />);
    await flush();
    expect(screen.getByTestId("compact-pill").textContent).toContain("Idle · not in match");
  });

  it("opens the settings page from the idle pill and from the tray, and goes back to idle", async () => {
    render(<MainOverlay />);
    await flush();
    await act(async () => screen.getByTestId("compact-pill").click());
    expect(screen.getByTestId("settings-page")).toBeTruthy();
    await act(async () => screen.getByText("Back").click());
    expect(screen.getByTestId("idle-view")).toBeTruthy();
    expect(screen.queryByTestId("settings-page")).toBeNull();

    await act(async () => fake.emit("kvn://open-settings", null));
    expect(screen.getByTestId("settings-page")).toBeTruthy();
  });

  it("shows the offered heroes with the best one marked and announces the pick layout", async () => {
    render(<MainOverlay />);
    await flush();
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2", "H3"] });
    const cards = screen.getAllByTestId("hero-card");
    expect(cards).toHaveLength(3);
    expect(cards.map((c) => c.dataset.best ?? "")).toEqual(["", "1", ""]);
    expect(screen.getByTestId("hero-pick").dataset.layout).toBe("row");
    expect(commands(fake, "begin_hero_pick_layout")).toHaveLength(1);

    await emit({ type: "hero_picked", card_id: "H2" });
    expect(commands(fake, "end_hero_pick_layout")).toHaveLength(1);
    expect(commands(fake, "begin_hero_pick_layout")).toHaveLength(1);
  });

  it("coalesces lobby requests: one, 400 ms after the last new card", async () => {
    await startLobby();
    await flush(400);
    const before = lobbyRequests().length;
    await emit({ type: "shop_changed", card_ids: ["A"] });
    await flush(200);
    await emit({ type: "shop_changed", card_ids: ["A", "B"] });
    await flush(399);
    expect(lobbyRequests()).toHaveLength(before);
    await flush(1);
    expect(lobbyRequests()).toHaveLength(before + 1);
    expect(lobbyRequests().at(-1)!.search).toBe("?cards=A%2CB&hero_card=H2");

    // A refresh that brings no new card asks nothing.
    await emit({ type: "shop_changed", card_ids: ["B", "A"] });
    await flush(1000);
    expect(lobbyRequests()).toHaveLength(before + 1);
    expect(screen.getByTestId("tribe-count").textContent).toBe("2");
  });

  it("shows trinket statistics for the first 60 seconds of an offer only", async () => {
    await startLobby();
    await emit({ type: "choices_offered", kind: "trinket", card_ids: ["T1"] });
    expect(screen.getByTestId("trinket-panel")).toBeTruthy();
    await flush(59_000);
    expect(screen.queryByTestId("trinket-panel")).toBeTruthy();
    await flush(1_000);
    expect(screen.queryByTestId("trinket-panel")).toBeNull();
  });

  it("lists comp cards to buy now and reports the match with the active comp", async () => {
    await startLobby();
    await act(async () => fake.emit("kvn://active-comp", "beasts"));
    await flush();
    await emit({ type: "shop_changed", card_ids: ["A", "B", "X"] });
    await emit({ type: "owned_changed", card_ids: ["B"] });
    expect(screen.getAllByTestId("buy-card").map((c) => c.textContent)).toEqual(["BUYAlpha"]);

    await emit({ type: "anomaly", dbf_id: 103113 });
    await emit({ type: "game_over", place: 2 });
    expect(reportMatch).toHaveBeenCalledTimes(1);
    expect(reportMatch).toHaveBeenCalledWith({
      placement: 2,
      gameMode: "solo",
      heroCard: "H2",
      compSlug: "beasts",
      anomalyDbf: 103113,
      cards: ["A", "B", "X"],
    });
  });

  it("reports a Duos match as one, with the team's place", async () => {
    await startLobby();
    await emit({
      type: "lobby",
      players: [{ player_id: 1, hero: "H2", team: 3, place: 2 }],
      next_opponent: null,
    });
    await emit({ type: "game_over", place: 2 });
    expect(reportMatch).toHaveBeenCalledTimes(1);
    expect(reportMatch).toHaveBeenCalledWith(
      expect.objectContaining({ placement: 2, gameMode: "duos", heroCard: "H2" }),
    );
  });

  it("drops the buy-now section when the comp window closes", async () => {
    await startLobby();
    await act(async () => fake.emit("kvn://active-comp", "beasts"));
    await flush();
    await emit({ type: "shop_changed", card_ids: ["A"] });
    expect(screen.getByTestId("buy-now")).toBeTruthy();
    await act(async () => fake.emit("kvn://active-comp", null));
    await flush();
    expect(screen.queryByTestId("buy-now")).toBeNull();
  });

  it("shows the placement at the end with the hero's name", async () => {
    await startLobby();
    await emit({ type: "shop_changed", card_ids: ["A"] });
    await flush(400);
    await emit({ type: "game_over", place: 5 });
    expect(screen.getByTestId("final-place").textContent).toBe("#5");
    expect(screen.getByTestId("final-place").style.color).toMatch(/ff938c|255, 147, 140/);
    expect(screen.getByTestId("end-hero").textContent).toBe("Hero H2");
  });

  it("compact and settings toggles stay across phases", async () => {
    await startLobby();
    await act(async () => screen.getByLabelText("Compact").click());
    expect(screen.getByTestId("compact-pill").textContent).toContain("Lobby");
    await emit({ type: "game_over", place: 1 });
    expect(screen.getByTestId("compact-pill").textContent).toContain("Match end");
    await act(async () => screen.getByTestId("compact-pill").click());
    expect(screen.getByTestId("end-panel")).toBeTruthy();
  });

  it("a view that replaces another starts at the top; the same view keeps its scrolled place", async () => {
    await startLobby();
    const page = document.scrollingElement!;
    const scrolled = async (change: () => unknown) => {
      page.scrollTop = 300;
      await act(async () => {
        change();
      });
      await flush();
      return page.scrollTop;
    };
    // A new round's lobby, and a fight, in the same view.
    expect(await scrolled(() => fake.emit("kvn://event", { type: "game_start", seed: null }))).toBe(
      0,
    );
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2", "H3"] });
    await emit({ type: "hero_picked", card_id: "H2" });
    expect(
      await scrolled(() =>
        fake.emit("kvn://event", { type: "lobby", players: [], next_opponent: null }),
      ),
    ).toBe(300);
    expect(await scrolled(() => screen.getByLabelText("Settings").click())).toBe(0);
    expect(await scrolled(() => fake.emit("kvn://event", { type: "game_over", place: 2 }))).toBe(
      300,
    );
    expect(await scrolled(() => screen.getByText("Back").click())).toBe(0);
    expect(await scrolled(() => screen.getByLabelText("Compact").click())).toBe(0);
    expect(await scrolled(() => screen.getByTestId("compact-pill").click())).toBe(0);
  });

  it("clamps the loaded appearance and zooms by the window width times the font scale", async () => {
    fake.answers.set("get_settings", () => ({ opacity: 0.2, font_scale: 1.2 }));
    render(<MainOverlay />);
    await flush();
    const overlay = screen.getByTestId("overlay");
    expect(overlay.style.opacity).toBe("0.5");
    expect(Number(overlay.style.zoom)).toBeCloseTo(autoZoom(window.innerWidth) * 1.2, 5);
  });

  it("leaves the opacity to the window where the shell blends it", async () => {
    fake.answers.set("get_settings", () => ({ opacity: 0.6, font_scale: 1 }));
    fake.bridge.config = { windowOpacity: true };
    await startLobby();
    expect(screen.getByTestId("overlay").style.opacity).toBe("");
    await act(async () => screen.getByLabelText("Settings").click());
    const slider = screen.getByLabelText("Opacity") as HTMLInputElement;
    slider.value = "0.75";
    await act(async () => {
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(commands(fake, "set_settings").at(-1)?.[1]).toEqual({ opacity: 0.75, fontScale: 1 });
    expect(screen.getByTestId("overlay").style.opacity).toBe("");
  });

  it("keeps the window as it is during the pick when compact was chosen before", async () => {
    await startLobby();
    await act(async () => screen.getByLabelText("Compact").click());
    const before = commands(fake, "begin_hero_pick_layout").length;
    await emit({ type: "game_start", seed: null });
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2"] });
    expect(screen.getByTestId("compact-pill").textContent).toContain("Pick hero");
    expect(commands(fake, "begin_hero_pick_layout")).toHaveLength(before);
  });

  it("header buttons compact, open settings and quit; grips move and resize the window", async () => {
    const drag = vi.spyOn(fake.bridge.window, "startDragging");
    const resize = vi.spyOn(fake.bridge.window, "startResizeDragging");
    await startLobby();
    await act(async () => {
      screen
        .getByLabelText("Drag handle")
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      screen
        .getByLabelText("Resize handle")
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(drag).toHaveBeenCalledTimes(1);
    expect(resize).toHaveBeenCalledTimes(1);
    await act(async () => screen.getByLabelText("Quit").click());
    expect(commands(fake, "quit_app")).toHaveLength(1);
    await act(async () => screen.getByLabelText("Settings").click());
    expect(screen.queryByTestId("lobby-panel")).toBeNull();
  });

  it("a new game start does not flip the window into the banner and back", async () => {
    await startLobby();
    await emit({ type: "game_over", place: 3 });
    const begins = commands(fake, "begin_hero_pick_layout").length;
    const ends = commands(fake, "end_hero_pick_layout").length;
    await act(async () => fake.emit("kvn://event", { type: "game_start", seed: null }));
    expect(screen.queryByTestId("hero-pick")).toBeNull();
    expect(screen.getByTestId("compact-pill").textContent).toContain("Loading stats…");
    await flush();
    await emit({ type: "heroes_offered", card_ids: ["H3", "H1"] });
    expect(screen.getAllByTestId("hero-name").map((e) => e.textContent)).toEqual([
      "Hero H3",
      "Hero H1",
    ]);
    expect(commands(fake, "begin_hero_pick_layout")).toHaveLength(begins + 1);
    expect(commands(fake, "end_hero_pick_layout")).toHaveLength(ends);
  });

  it("an earlier game's hero answer never shows for the next game's offer", async () => {
    await startLobby();
    await emit({ type: "game_over", place: 3 });
    service["/api/v1/hero_picks"] = () => new Promise(() => {});
    // Both arrive before a render, as when the log is read in one go.
    await act(async () => {
      fake.emit("kvn://event", { type: "game_start", seed: null });
      fake.emit("kvn://event", { type: "heroes_offered", card_ids: ["H9"] });
    });
    expect(screen.queryByTestId("hero-pick")).toBeNull();
    expect(screen.getByTestId("compact-pill").textContent).toContain("Loading stats…");
  });
});

describe("MainOverlay when statistics do not come", () => {
  const hang = () => new Promise<never>(() => {});

  it("a hero-pick request without an answer for 10 s shows as failed; a late answer still replaces it", async () => {
    let answer: (v: unknown) => void = () => {};
    const heroPicks = service["/api/v1/hero_picks"];
    service["/api/v1/hero_picks"] = (q) =>
      new Promise((resolve) => (answer = () => resolve(heroPicks(q))));
    render(<MainOverlay />);
    await flush();
    await emit({ type: "game_start", seed: null });
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2"] });
    await flush(STATS_PATIENCE_MS - 1);
    expect(screen.getByTestId("compact-pill").textContent).toContain("Loading stats…");
    await flush(1);
    expect(screen.getByTestId("failed-pill").textContent).toContain("Stats service not answering");
    expect(commands(fake, "begin_hero_pick_layout")).toHaveLength(0);

    await act(async () => answer(null));
    await flush();
    expect(screen.getAllByTestId("hero-card")).toHaveLength(2);
    expect(screen.queryByTestId("failed-pill")).toBeNull();
  });

  it("a failed hero-pick request names the status and is asked again only by Retry", async () => {
    const heroPicks = service["/api/v1/hero_picks"];
    let fail = true;
    service["/api/v1/hero_picks"] = (q) => (fail ? { __status: 503 } : heroPicks(q));
    render(<MainOverlay />);
    await flush();
    await emit({ type: "heroes_offered", card_ids: ["H1", "H2"] });
    expect(screen.getByTestId("failed-pill").textContent).toContain("Stats service error 503");
    await flush(120_000);
    const asked = () => requests.filter((u) => u.pathname === "/api/v1/hero_picks").length;
    expect(asked()).toBe(1);

    fail = false;
    await act(async () => screen.getByRole("button", { name: "Retry" }).click());
    await flush();
    expect(asked()).toBe(2);
    expect(screen.getAllByTestId("hero-card")).toHaveLength(2);
  });

  it("an unreachable lobby request says so in the lobby panel instead of detecting, until Retry", async () => {
    const lobby = service["/api/v1/lobby"];
    service["/api/v1/lobby"] = () => {
      throw new TypeError("Failed to fetch");
    };
    await startLobby();
    await flush(400);
    const failure = screen.getByTestId("stats-failure");
    expect(failure.textContent).toContain("Stats service unreachable");
    expect(screen.getByTestId("tribe-count").textContent).not.toContain("detecting");

    service["/api/v1/lobby"] = lobby;
    await act(async () => screen.getByRole("button", { name: "Retry" }).click());
    await flush();
    expect(screen.getByTestId("tribe-count").textContent).toBe("2");
    expect(screen.queryByTestId("stats-failure")).toBeNull();
  });

  it("a silent lobby request counts as failed after 10 s; a new card asks afresh", async () => {
    service["/api/v1/lobby"] = hang;
    await startLobby();
    await flush(400 + STATS_PATIENCE_MS);
    expect(screen.getByTestId("stats-failure").textContent).toContain("not answering");
    await emit({ type: "shop_changed", card_ids: ["NEW"] });
    expect(screen.queryByTestId("stats-failure")).toBeNull();
    expect(screen.getByTestId("tribe-count").textContent).toBe("detecting…");
  });

  it("the trinket panel closes for the offer; a new offer shows it again", async () => {
    await startLobby();
    await emit({ type: "choices_offered", kind: "trinket", card_ids: ["T1"] });
    expect(screen.getByTestId("trinket-panel")).toBeTruthy();
    await act(async () =>
      screen
        .getByTestId("trinket-panel")
        .querySelector<HTMLButtonElement>("[aria-label=Close]")!
        .click(),
    );
    expect(screen.queryByTestId("trinket-panel")).toBeNull();
    await emit({ type: "choices_closed", kind: "trinket" });
    await emit({ type: "choices_offered", kind: "trinket", card_ids: ["T2"] });
    expect(screen.getByTestId("trinket-panel")).toBeTruthy();
  });

  it("a failed trinket request is shown in the trinket panel", async () => {
    service["/api/v1/trinket_picks"] = () => ({ __status: 500 });
    await startLobby();
    await emit({ type: "choices_offered", kind: "trinket", card_ids: ["T1"] });
    expect(screen.getByTestId("trinket-panel").textContent).toContain("Stats service error 500");
  });

  it("a pool card without tribes and a lobby without comps still show the lobby", async () => {
    service["/api/v1/lobby"] = () => ({
      tribes: ["beast"],
      pool: { "1": [{ card_id: "A", dbf_id: 1, name: "A" }], "2": null },
    });
    await startLobby();
    await flush(400);
    expect(screen.getByTestId("tribe-count").textContent).toBe("1");
    expect(screen.getByTestId("open-pool").textContent).toContain("1");
  });
  it("shows the lobby, the fight's odds and its result in the lobby panel, names from the pool", async () => {
    service["/api/v1/lobby"] = () => ({
      tribes: ["beast"],
      pool: { "1": [{ card_id: "M1", dbf_id: 1, name: "Tabby", tribes: ["beast"] }] },
    });
    await startLobby();
    await flush(400);
    expect(screen.queryByTestId("lobby-strip")).toBeNull();
    await emit({
      type: "lobby",
      players: [
        { player_id: 1, hero: "H2", health: 30, armor: 2, tier: 2, place: 2, dead: false },
        { player_id: 9, hero: "H9", health: 35, armor: 0, tier: 3, place: 1, dead: false },
      ],
      next_opponent: 9,
    });
    const strip = screen.getByTestId("lobby-strip");
    expect(strip.closest("[data-testid=lobby-panel]")).toBeTruthy();
    const cells = screen.getAllByTestId("lobby-player");
    expect(cells.map((c) => [c.dataset.player, c.dataset.next, c.dataset.local])).toEqual([
      ["9", "", undefined],
      ["1", undefined, ""],
    ]);
    const minion = { card_id: "M1", attack: 3, health: 2, golden: false, keywords: [] };
    await emit({
      type: "combat",
      round: 4,
      opponent_hero: "H9",
      player_board: [],
      opponent_board: [minion],
    });
    await emit({
      type: "combat_odds",
      round: 4,
      win: 0.2,
      tie: 0.1,
      loss: 0.7,
      damage_dealt: { mean: 1, p10: 0, p90: 3 },
      damage_taken: { mean: 4, p10: 2, p90: 6 },
      lethal_dealt: null,
      lethal_taken: null,
      modeled: false,
      unmodeled: ["M1"],
    });
    expect(screen.getByTestId("not-modelled").textContent).toBe("not modelled: Tabby");
    await act(async () => cells[0].click());
    expect(screen.getByTestId("seen-minion").title).toBe("Tabby");
    await emit({ type: "combat_result", round: 4, outcome: "loss", damage: 5 });
    expect(screen.getByTestId("fight-result").textContent).toBe("Lost 5 · round 4");
    expect(screen.getByTestId("fight-predicted").textContent).toBe("Lost 5 — 70 % to lose");
    // A new game starts with an empty lobby.
    await emit({ type: "game_start", seed: null });
    await emit({ type: "hero_picked", card_id: "H2" });
    expect(screen.queryByTestId("lobby-strip")).toBeNull();
  });
});

describe("names learnt from the player's own log", () => {
  afterEach(clearLearntNames);

  it("name the offered heroes before the service's and the built-in names, and follow new ones", async () => {
    clearLearntNames();
    fake.answers.set("get_card_names", () => ({ BG20_HERO_280: "Kurtrus Cendrelame" }));
    service["/api/v1/hero_picks"] = (q) => ({
      heroes: q
        .get("cards")!
        .split(",")
        .map((id) => ({ card_id: id, name: `Service ${id}`, best_comps: [] })),
    });
    render(<MainOverlay />);
    await flush();
    await emit({ type: "heroes_offered", card_ids: ["BG20_HERO_280", "BG20_HERO_102"] });
    const names = () => screen.getAllByTestId("hero-card").map((c) => c.textContent ?? "");
    expect(names()[0]).toContain("Kurtrus Cendrelame");
    expect(names()[1]).toContain("Service BG20_HERO_102");

    await act(async () => fake.emit("kvn://card-names", { BG20_HERO_102: "Seigneur Saurcroc" }));
    await flush();
    expect(names()[1]).toContain("Seigneur Saurcroc");
  });

  it("name the offered heroes while the service is down", async () => {
    clearLearntNames();
    fake.answers.set("get_card_names", () => ({ BG20_HERO_280: "Kurtrus Cendrelame" }));
    service["/api/v1/hero_picks"] = () => ({ __status: 503 });
    render(<MainOverlay />);
    await flush();
    await emit({ type: "heroes_offered", card_ids: ["BG20_HERO_280", "BG20_HERO_102"] });
    await flush(STATS_PATIENCE_MS + 1000);
    const names = screen.getAllByTestId("hero-card").map((c) => c.textContent ?? "");
    expect(names[0]).toContain("Kurtrus Cendrelame");
    expect(names[1]).toContain("Overlord Saurfang"); // built in
  });
});
