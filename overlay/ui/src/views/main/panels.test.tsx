import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import type { LobbyInfo } from "../../service/types";
import { HeroPickPanel } from "./HeroPickPanel";
import { LobbyPanel, type LobbyPanelProps } from "./LobbyPanel";
import { MatchEndPanel } from "./MatchEndPanel";
import { TrinketPanel } from "./TrinketPanel";

const actions = { onCompact: vi.fn(), onSettings: vi.fn(), onReload: vi.fn(), onQuit: vi.fn() };

const lobby: LobbyInfo = {
  tribes: ["beast", "mechanical", "demon"],
  pool: {
    "1": [{ card_id: "A", dbf_id: 1, name: "A", tribes: ["beast"] }],
    "2": [
      { card_id: "B", dbf_id: 2, name: "B", tribes: [] },
      { card_id: "C", dbf_id: 3, name: "C", tribes: ["all"] },
    ],
  },
  comps: {
    viable: [
      { slug: "beasts", name: "Beasts", required_tribes: ["beast"], power_level: "S" },
      {
        slug: "mechs",
        name: "Mechs",
        required_tribes: ["mechanical"],
        hero: { avg_placement: null },
      },
    ],
  },
  anomaly: { name: "Big Anomaly", text: "" },
};

function renderLobby(over: Partial<LobbyPanelProps> = {}) {
  const props: LobbyPanelProps = {
    lobby,
    activeComp: null,
    shop: [],
    owned: [],
    counters: {},
    techLevel: 2,
    actions,
    onOpenComp: vi.fn(),
    onOpenPool: vi.fn(),
    ...over,
  };
  render(<LobbyPanel {...props} />);
  return props;
}

const compSlugs = () => screen.queryAllByTestId("comp-row").map((r) => r.dataset.slug);

describe("LobbyPanel", () => {
  it("filters comps by a tribe chip and clears the filter again", () => {
    renderLobby();
    const chip = (t: string) => document.querySelector(`[data-tribe=${t}]`) as HTMLElement;
    fireEvent.click(chip("demon"));
    expect(screen.getByText("No comps for this tribe.")).toBeTruthy();
    expect(chip("beast").style.opacity).toBe("0.35");
    expect(chip("demon").style.outline).toMatch(
      /(?=.*1px)(?=.*solid)(?=.*(#ffc174|255, 193, 116))/,
    );
    expect(screen.getByTestId("clear-filter").textContent).toBe("Demon · clear");
    fireEvent.click(screen.getByTestId("clear-filter"));
    expect(compSlugs()).toEqual(["beasts", "mechs"]);
    expect(screen.getByText("Ranked · this lobby")).toBeTruthy();

    fireEvent.click(chip("mechanical"));
    expect(compSlugs()).toEqual(["mechs"]);
    fireEvent.click(chip("mechanical"));
    expect(compSlugs()).toEqual(["beasts", "mechs"]);
  });

  it("shows detecting and no comps without an answer, but keeps the counters", () => {
    renderLobby({
      lobby: null,
      counters: {
        undead_attack: { attack: 4, health: null },
        beetles: { attack: 3, health: null },
        mystery: { attack: 1, health: 2 },
      },
    });
    expect(screen.getByTestId("tribe-count").textContent).toBe("detecting…");
    expect(screen.queryByTestId("viable-comps")).toBeNull();
    expect(screen.queryByTestId("open-pool")).toBeNull();
    const chips = [...document.querySelectorAll("[data-counter]")].map((c) => c.textContent);
    expect(chips).toEqual(["Undead attack+4", "Beetles3/0", "mystery+1/+2"]);
  });

  it("shows the anomaly with its name as tooltip when it has no text, and the pool total", () => {
    const p = renderLobby();
    expect(screen.getByTestId("anomaly").title).toBe("Big Anomaly");
    expect(screen.getByTestId("open-pool").textContent).toBe("Open minion pool3");
    fireEvent.click(screen.getByTestId("open-pool"));
    expect(p.onOpenPool).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getAllByTestId("comp-row")[1]);
    expect(p.onOpenComp).toHaveBeenCalledWith("mechs");
  });

  it("shows a comp's hero record as the word alone when its average is null", () => {
    renderLobby();
    const [, mechs] = screen.getAllByTestId("comp-row");
    expect(mechs.textContent).toContain("Hero");
    expect(mechs.textContent).toContain("Hero—Avg");
  });

  it("lists buy-now cards of the active comp that are in the shop and not owned", () => {
    const card = (id: string) => ({ card_id: id, dbf_id: id.charCodeAt(0), name: `Card ${id}` });
    renderLobby({
      activeComp: { slug: "beasts", name: "Beasts", cards: [card("A"), card("B"), card("C")] },
      shop: ["C", "B", "X"],
      owned: ["B"],
    });
    expect(screen.getAllByTestId("buy-card").map((c) => c.textContent)).toEqual(["BUYCard C"]);
  });
});

describe("HeroPickPanel", () => {
  const hero = (id: string, avg: number | null, comps = 0) => ({
    card_id: id,
    name: id,
    stats: avg === null ? null : { avg_placement: avg, top1_rate: 0.254, top4_rate: null },
    best_comps: Array.from({ length: comps }, (_, i) => ({
      slug: `c${i}`,
      name: `Comp ${i}`,
      avg_placement: null,
    })),
  });

  it.each([["row" as const], ["column" as const]])(
    "marks the best hero in the %s layout",
    (layout) => {
      render(
        <HeroPickPanel
          heroes={[hero("A", 4.1, 2), hero("B", 3.95, 2), hero("C", 3.95)]}
          layout={layout}
        />,
      );
      const cards = screen.getAllByTestId("hero-card");
      expect(cards.map((c) => c.dataset.best ?? "")).toEqual(["", "1", ""]);
      expect((cards[1].querySelector("[data-testid=hero-bar]") as HTMLElement).style.width).toBe(
        "47.25%",
      );
      expect(cards[0].textContent).toContain("Top1 25%");
      expect(cards[0].textContent).toContain("Top4 —");
      expect(screen.queryAllByText("Comp 0")).toHaveLength(layout === "column" ? 2 : 0);
      expect(screen.queryAllByTestId("site-footer")).toHaveLength(layout === "column" ? 1 : 0);
    },
  );

  it("shows a dash and no bar for a hero without statistics", () => {
    render(<HeroPickPanel heroes={[hero("A", null)]} layout="column" />);
    expect(screen.getByTestId("hero-avg").textContent).toBe("—");
    expect(screen.queryByTestId("hero-bar")).toBeNull();
    expect(screen.getByTestId("hero-card").dataset.best).toBeUndefined();
  });

  it("says how many games each figure rests on, and marks too few as few games, never best", () => {
    const heroes = [
      // One 8th place, below the service's threshold: no figure, the count only.
      { card_id: "A", name: "A", stats: null, games: 1, best_comps: [] },
      {
        card_id: "B",
        name: "B",
        stats: { avg_placement: 4.4, top1_rate: 0.1, top4_rate: 0.5, games: 12 },
        games: 12,
        best_comps: [],
      },
      // An older service: figures without a count anywhere.
      { card_id: "C", name: "C", stats: { avg_placement: 4.6 }, best_comps: [] },
      { card_id: "D", name: "D", stats: null, games: 0, best_comps: [] },
    ];
    render(<HeroPickPanel heroes={heroes} layout="row" />);
    const cards = screen.getAllByTestId("hero-card");
    const sample = cards.map((c) => c.querySelector("[data-testid=hero-games]"));
    expect(sample.map((s) => s?.textContent ?? null)).toEqual([
      "few games · 1",
      "12 games",
      null,
      null,
    ]);
    expect(sample[0]!.hasAttribute("data-few")).toBe(true);
    expect(cards.map((c) => c.dataset.best ?? "")).toEqual(["", "1", "", ""]);
    expect(cards[0].querySelector("[data-testid=hero-avg]")!.textContent).toBe("—");
  });
});

describe("TrinketPanel", () => {
  it("shows pick rate, grouped game counts and the best trinket", () => {
    render(
      <TrinketPanel
        trinkets={[
          {
            card_id: "T1",
            name: "One",
            stats: { avg_placement: 4.2, pick_rate: 0.5, data_points: 12345 },
          },
          {
            card_id: "T2",
            name: "Two",
            stats: { avg_placement: 3.9, pick_rate: null, data_points: null },
          },
          { card_id: "T3", name: "Three", stats: null },
        ]}
      />,
    );
    const rows = screen.getAllByTestId("trinket-row");
    expect(rows.map((r) => r.dataset.best ?? "")).toEqual(["", "1", ""]);
    expect(rows[0].textContent).toContain(`Pick 50% · ${(12345).toLocaleString()} games`);
    expect(rows[1].textContent).toContain("Pick — · —");
    expect(rows[2].textContent).toContain("—Avg");
  });
});

describe("MatchEndPanel", () => {
  it.each([
    [4, "#4", "#4edea3"],
    [5, "#5", "#ff938c"],
    [null, "—", "#ff938c"],
  ])("placement %s shows %s in %s", (place, shown, color) => {
    render(<MatchEndPanel finalPlace={place} heroName={null} tribes={[]} actions={actions} />);
    const el = screen.getByTestId("final-place");
    expect(el.textContent).toBe(shown);
    const probe = document.createElement("span");
    probe.style.color = color;
    expect(el.style.color).toBe(probe.style.color);
    expect(screen.queryByTestId("end-hero")).toBeNull();
  });
});
