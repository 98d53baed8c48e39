import { describe, expect, it } from "vitest";
import {
  applyBoardEvent,
  boardOf,
  initialBoardState,
  isNextOpponent,
  type BoardState,
} from "./boardState";

const fold = (events: unknown[], from: BoardState = initialBoardState) =>
  events.reduce<BoardState>((s, e) => applyBoardEvent(s, e), from);

const lobby = {
  type: "lobby",
  players: [
    { player_id: 5, hero: "H5", health: 12, armor: 0, tier: 4, place: 3, dead: false },
    { player_id: 2, hero: "ME", health: 30, armor: 5, tier: 3, place: 1, dead: false },
    { player_id: 7, hero: "H7", health: 0, armor: 0, tier: 2, place: 8, dead: true },
    { player_id: 3, hero: "H3", health: 25, armor: 2, tier: 5, place: 2, dead: false },
  ],
  next_opponent: 3,
};
const minion = (card_id: string, attack = 2, health = 3, extra = {}) => ({
  card_id,
  attack,
  health,
  golden: false,
  keywords: [],
  ...extra,
});
const combat = (round: number, opponent_hero: string, extra = {}) => ({
  type: "combat",
  round,
  opponent_hero,
  player_board: [minion("OWN", 1, 1)],
  opponent_board: [minion("THEIRS", 4, 5, { golden: true, keywords: ["taunt", "reborn"] })],
  ...extra,
});
const odds = (round: number, extra = {}) => ({
  type: "combat_odds",
  round,
  win: 0.6,
  tie: 0.1,
  loss: 0.3,
  damage_dealt: { mean: 4.2, p10: 2, p90: 7 },
  damage_taken: { mean: 3, p10: 0, p90: 6 },
  lethal_dealt: null,
  lethal_taken: 0.02,
  modeled: true,
  unmodeled: [],
  ...extra,
});

describe("applyBoardEvent", () => {
  it("orders the lobby by place, marks the player's own entry and the next opponent", () => {
    const s = fold([{ type: "hero_picked", card_id: "ME" }, lobby]);
    expect(s.players.map((p) => p.playerId)).toEqual(["2", "3", "5", "7"]);
    expect(s.players.filter((p) => p.local).map((p) => p.hero)).toEqual(["ME"]);
    expect(s.players.filter((p) => isNextOpponent(s, p)).map((p) => p.playerId)).toEqual(["3"]);
    expect(s.players[3]).toMatchObject({ dead: true, health: 0, tier: 2 });
    expect(s.players[0]).toMatchObject({ health: 30, armor: 5 });
  });

  it("keeps each opponent's last board with its round, and the player's own", () => {
    const s = fold([
      { type: "hero_picked", card_id: "ME" },
      lobby,
      combat(3, "H3"),
      combat(4, "H5", { opponent_board: [] }),
    ]);
    const by = (id: string) =>
      boardOf(
        s,
        s.players.find((p) => p.playerId === id)!,
      );
    expect(by("3")).toEqual({
      round: 3,
      minions: [
        { cardId: "THEIRS", attack: 4, health: 5, golden: true, keywords: ["taunt", "reborn"] },
      ],
    });
    expect(by("5")).toEqual({ round: 4, minions: [] });
    expect(by("7")).toBeNull();
    expect(by("2")?.minions.map((m) => m.cardId)).toEqual(["OWN"]);
    expect(s.round).toBe(4);
  });

  it("shows a fight's result until the next fight, and drops odds of another round", () => {
    let s = fold([combat(6, "H3"), odds(6)]);
    expect(s.odds?.round).toBe(6);
    s = fold([{ type: "combat_result", round: 6, outcome: "loss", damage: 7 }], s);
    expect(s.lastResult).toEqual({ round: 6, outcome: "loss", damage: 7 });
    expect(s.odds?.loss).toBe(0.3);
    s = fold([combat(7, "H5")], s);
    expect(s.lastResult).toBeNull();
    expect(s.odds).toBeNull();
    // Odds that come before their fight's board are kept for it.
    s = fold([odds(8), combat(8, "H3")], s);
    expect(s.odds?.round).toBe(8);
  });

  it("reads the odds' ranges and unmodelled cards, clamping what is out of bounds", () => {
    const s = fold([
      odds(2, { win: 1.2, tie: -1, modeled: false, unmodeled: ["BG_X", 4], damage_taken: {} }),
    ]);
    expect(s.odds).toMatchObject({
      win: 1,
      tie: 0,
      damageDealt: { mean: 4.2, p10: 2, p90: 7 },
      damageTaken: null,
      lethalDealt: null,
      lethalTaken: 0.02,
      modeled: false,
      unmodeled: ["BG_X"],
    });
  });

  it("keeps a Duos teammate's fight out of the player's result, and reads teams", () => {
    const s = fold([
      {
        type: "lobby",
        players: [
          { player_id: 1, hero: "A", team: 1, place: 1 },
          { player_id: 2, hero: "B", team: 2, place: 2 },
          { player_id: 3, hero: "C", team: 1, place: 1 },
        ],
        next_opponent: null,
      },
      combat(5, "B", { fighter: "teammate" }),
      { type: "combat_result", round: 5, outcome: "win", damage: 3, fighter: "teammate" },
    ]);
    expect(s.players.map((p) => p.team)).toEqual(["1", "1", "2"]);
    expect(s.boards.B?.round).toBe(5);
    expect(s.round).toBeNull();
    expect(s.lastResult).toBeNull();
  });

  it("starts empty with each game and ignores what it does not know", () => {
    const s = fold([lobby, combat(3, "H3")]);
    expect(fold([{ type: "game_start" }], s)).toBe(initialBoardState);
    for (const e of [null, 3, { type: "shop_changed", card_ids: [] }, { type: "combat_result" }]) {
      expect(applyBoardEvent(s, e)).toBe(s);
    }
  });
});
