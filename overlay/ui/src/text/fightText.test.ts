import { describe, expect, it } from "vitest";
import type { FightOdds } from "../state/boardState";
import { chance, damageRange, healthText, predictedLine, resultLine } from "./fightText";

const odds: FightOdds = {
  round: 6,
  win: 0.64,
  tie: 0.13,
  loss: 0.23,
  damageDealt: null,
  damageTaken: null,
  lethalDealt: null,
  lethalTaken: null,
  modeled: true,
  unmodeled: [],
};

describe("fight texts", () => {
  it("writes results and what was predicted for them", () => {
    const cases = [
      [{ round: 6, outcome: "loss", damage: 7 }, "Lost 7 · round 6", "Lost 7 — 23 % to lose"],
      [{ round: 2, outcome: "win", damage: 3 }, "Won 3 · round 2", "Won 3 — 64 % to win"],
      [{ round: 1, outcome: "tie", damage: 0 }, "Tied · round 1", "Tied — 13 % to tie"],
    ] as const;
    for (const [r, line, predicted] of cases) {
      expect(resultLine(r)).toBe(line);
      expect(predictedLine(r, odds)).toBe(predicted);
    }
  });

  it("never rounds a possible outcome to 0 % or a possible miss to 100 %", () => {
    const cases: [number, string][] = [
      [0, "0 %"],
      [0.001, "<1 %"],
      [0.005, "1 %"],
      [0.235, "24 %"],
      [0.994, "99 %"],
      [0.999, ">99 %"],
      [1, "100 %"],
      [Number.NaN, "0 %"],
    ];
    for (const [p, text] of cases) expect([p, chance(p)]).toEqual([p, text]);
  });

  it("writes damage ranges and health with armour", () => {
    expect(damageRange({ mean: 5, p10: 2, p90: 8.4 })).toBe("2–8");
    expect(damageRange({ mean: 5, p10: 5, p90: 5 })).toBe("5");
    expect(healthText(30, 5)).toBe("30 health, 5 armour");
    expect(healthText(12, 0)).toBe("12 health");
    expect(healthText(null, 0)).toBe("health unknown");
  });
});
