import { describe, expect, it } from "vitest";
import { healthByRound, healthLine, readFights } from "./healthByRound";

const fight = (
  round: number,
  outcome: string,
  damage: number,
  health: unknown,
  armor: unknown = 0,
) => ({
  round,
  outcome,
  damage,
  health,
  armor,
});

describe("health by round", () => {
  it("takes each loss off health and armour, wins and ties take nothing", () => {
    const fights = readFights([
      fight(3, "loss", 7, 33, 0),
      fight(1, "win", 4, 30, 10),
      fight(2, "loss", 10, 30, 10),
      fight(4, "tie", 0, 26, 0),
    ]);
    expect(healthByRound(fights)).toEqual([
      { round: 0, total: 40 },
      { round: 1, total: 40 },
      { round: 2, total: 30 },
      { round: 3, total: 26 },
      { round: 4, total: 26 },
    ]);
  });

  it("follows on from the last total when a fight's health is not known, and stops at 0", () => {
    const fights = readFights([
      fight(1, "loss", 5, null),
      fight(2, "loss", 5, 40),
      fight(3, "loss", 50, null),
    ]);
    expect(healthByRound(fights)).toEqual([
      { round: 0, total: 40 },
      { round: 2, total: 35 },
      { round: 3, total: 0 },
    ]);
  });

  it("leaves out malformed fights", () => {
    expect(
      readFights([null, { round: 2 }, fight(1, "draw", 0, 3), "x", fight(2, "win", 1, 30)]).map(
        (f) => f.round,
      ),
    ).toEqual([2]);
    expect(readFights(undefined)).toEqual([]);
  });

  it("draws rounds left to right and zero health at the bottom", () => {
    const line = healthLine(
      [
        { round: 0, total: 40 },
        { round: 2, total: 20 },
        { round: 4, total: 0 },
      ],
      104,
      24,
    );
    expect(line).toEqual([
      { x: 2, y: 2 },
      { x: 52, y: 12 },
      { x: 102, y: 22 },
    ]);
  });
});
