import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { applyBoardEvent, initialBoardState, type BoardState } from "../../state/boardState";
import { FightOddsBar } from "./FightOddsBar";
import { LobbyStrip } from "./LobbyStrip";

const fold = (events: unknown[]) =>
  events.reduce<BoardState>((s, e) => applyBoardEvent(s, e), initialBoardState);

const players = [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({
  player_id: n,
  hero: n === 1 ? "ME" : `H${n}`,
  health: 40 - n,
  armor: n === 2 ? 5 : 0,
  tier: (n % 6) + 1,
  place: 9 - n,
  dead: n === 8,
}));
const lobby = { type: "lobby", players, next_opponent: 4 };
const combat = {
  type: "combat",
  round: 6,
  opponent_hero: "H4",
  player_board: [{ card_id: "OWN", attack: 1, health: 1, golden: false, keywords: [] }],
  opponent_board: [
    { card_id: "BIG", attack: 10, health: 12, golden: true, keywords: ["divine_shield", "taunt"] },
    { card_id: "SMALL", attack: 1, health: 2, golden: false, keywords: [] },
  ],
};
const result = { type: "combat_result", round: 6, outcome: "loss", damage: 7 };
const odds = {
  type: "combat_odds",
  round: 6,
  win: 0.641,
  tie: 0.129,
  loss: 0.23,
  damage_dealt: { mean: 5, p10: 2, p90: 8 },
  damage_taken: { mean: 4, p10: 1, p90: 7 },
  lethal_dealt: null,
  lethal_taken: null,
  modeled: true,
  unmodeled: [],
};

const names: Record<string, string> = { BIG: "Big One", H4: "Hero Four", X1: "Odd Card" };
const cardName = (id: string) => names[id] ?? id;
const cells = () => screen.getAllByTestId("lobby-player");

describe("LobbyStrip", () => {
  it("shows the eight players by place with health, armour, tier and the next opponent", () => {
    render(<LobbyStrip board={fold([{ type: "hero_picked", card_id: "ME" }, lobby])} />);
    expect(cells().map((c) => c.dataset.player)).toEqual(["8", "7", "6", "5", "4", "3", "2", "1"]);
    expect(screen.getAllByTestId("player-health").map((h) => h.textContent)).toEqual([
      "32",
      "33",
      "34",
      "35",
      "36",
      "37",
      "38",
      "39",
    ]);
    const armored = cells().find((c) => c.dataset.player === "2")!;
    expect(armored.querySelector("[data-testid=player-armor]")?.textContent).toBe("5");
    expect(armored.title).toContain("38 health, 5 armour");
    expect(screen.getAllByTestId("player-armor")).toHaveLength(1);
    const next = cells().filter((c) => c.dataset.next !== undefined);
    expect(next.map((c) => c.dataset.player)).toEqual(["4"]);
    expect(next[0].title).toContain("Next opponent");
    expect(cells().find((c) => c.dataset.player === "1")?.dataset.local).toBe("");
    expect(cells()[0].className).toContain("grayscale");
    expect(screen.getAllByTestId("player-tier").map((t) => t.textContent)[0]).toBe("T3");
  });

  it("shows a player's last board on hover and keeps it open on click", () => {
    render(<LobbyStrip board={fold([lobby, combat])} cardName={cardName} />);
    const four = cells().find((c) => c.dataset.player === "4")!;
    const six = cells().find((c) => c.dataset.player === "6")!;
    expect(screen.queryByTestId("seen-board")).toBeNull();

    fireEvent.mouseEnter(four);
    const seen = screen.getByTestId("seen-board");
    expect(seen.textContent).toContain("Hero Four");
    expect(seen.textContent).toContain("round 6");
    const minions = screen.getAllByTestId("seen-minion");
    expect(minions.map((m) => m.dataset.card)).toEqual(["BIG", "SMALL"]);
    expect(minions[0].dataset.golden).toBe("");
    expect(minions[0].title).toBe("Big One · Divine Shield · Taunt");
    expect(minions[0].textContent).toContain("ST");
    expect(screen.getAllByTestId("minion-attack").map((a) => a.textContent)).toEqual(["10", "1"]);
    expect(screen.getAllByTestId("minion-health").map((a) => a.textContent)).toEqual(["12", "2"]);
    fireEvent.mouseLeave(four);
    expect(screen.queryByTestId("seen-board")).toBeNull();

    // Clicked, it stays; pointing at another shows that one meanwhile.
    fireEvent.click(four);
    fireEvent.mouseEnter(six);
    expect(screen.getByTestId("seen-board").dataset.player).toBe("6");
    expect(screen.getByTestId("seen-board").textContent).toContain("Not fought yet");
    fireEvent.mouseLeave(six);
    expect(screen.getByTestId("seen-board").dataset.player).toBe("4");
    fireEvent.click(four);
    expect(screen.queryByTestId("seen-board")).toBeNull();
  });

  it("gives the result line after the fight, and none before", () => {
    const { rerender } = render(<LobbyStrip board={fold([lobby, combat])} />);
    expect(screen.queryByTestId("fight-result")).toBeNull();
    rerender(<LobbyStrip board={fold([lobby, combat, result])} />);
    expect(screen.getByTestId("fight-result").textContent).toBe("Lost 7 · round 6");
  });

  it("groups Duos players by team", () => {
    const duos = {
      type: "lobby",
      players: players.map((p) => ({ ...p, team: Math.ceil(p.player_id / 2) })),
      next_opponent: null,
    };
    render(<LobbyStrip board={fold([duos])} />);
    const teams = screen.getAllByTestId("lobby-team");
    expect(teams).toHaveLength(4);
    expect(
      teams.map((t) =>
        [...t.querySelectorAll<HTMLElement>("[data-testid=lobby-player]")].map(
          (c) => c.dataset.player,
        ),
      ),
    ).toEqual([
      ["8", "7"],
      ["6", "5"],
      ["4", "3"],
      ["2", "1"],
    ]);
  });
});

describe("FightOddsBar", () => {
  const text = (id: string) => screen.getByTestId(id).textContent;

  it("shows win, tie and loss with the damage ranges while the fight runs", () => {
    render(<FightOddsBar board={fold([combat, odds])} />);
    const parts = [...document.querySelectorAll<HTMLElement>("[data-odds]")];
    expect(parts.map((p) => p.textContent)).toEqual(["Win 64 %", "Tie 13 %", "Loss 23 %"]);
    const widths = [...document.querySelectorAll<HTMLElement>("[data-part]")].map(
      (p) => p.style.width,
    );
    expect(widths).toEqual(["64.1%", "12.9%", "23%"]);
    expect(text("damage-dealt")).toBe("Deal 2–8");
    expect(text("damage-taken")).toBe("Take 1–7");
    expect(screen.queryByTestId("not-modelled")).toBeNull();
  });

  it("puts the result beside the prediction once the fight is decided", () => {
    render(<FightOddsBar board={fold([combat, odds, result])} />);
    expect(text("fight-predicted")).toBe("Lost 7 — 23 % to lose");
    expect(screen.queryByTestId("damage-dealt")).toBeNull();
  });

  it("says what is not modelled, by name where known", () => {
    render(
      <FightOddsBar
        board={fold([combat, { ...odds, modeled: false, unmodeled: ["X1", "X2"] }])}
        cardName={cardName}
      />,
    );
    expect(text("not-modelled")).toBe("not modelled: Odd Card, X2");
    expect(screen.getByTestId("fight-odds").dataset.modeled).toBe("false");
  });

  it("names the odds the player's part in Duos, where the team fights two fights", () => {
    const { unmount } = render(<FightOddsBar board={fold([combat, odds])} />);
    expect(screen.queryByTestId("odds-part")).toBeNull();
    unmount();
    render(<FightOddsBar board={fold([{ ...combat, fighter: "player" }, odds])} />);
    expect(text("odds-part")).toBe("Your part:");
  });

  it("shows nothing for odds of another fight than the one under way", () => {
    render(<FightOddsBar board={fold([odds, { ...combat, round: 7 }])} />);
    expect(screen.queryByTestId("fight-odds")).toBeNull();
  });
});
