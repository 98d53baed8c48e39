import { describe, expect, it } from "vitest";
import { formatAvg, formatCount, formatPercent, placementColor, tribeLabel } from "./format";

describe("formatting", () => {
  it.each([
    [0.254, "25%"],
    [0.125, "13%"],
    [0.005, "1%"],
    [0.285, "29%"],
    [0, "0%"],
    [1, "100%"],
    [null, "—"],
    [undefined, "—"],
  ])("formatPercent(%s) = %s", (v, out) => expect(formatPercent(v)).toBe(out));

  it.each([
    [4.1, "4.10"],
    [3.95, "3.95"],
    [5, "5.00"],
    [null, "—"],
    [undefined, "—"],
  ])("formatAvg(%s) = %s", (v, out) => expect(formatAvg(v)).toBe(out));

  it("groups game counts by the locale", () => {
    expect(formatCount(12345)).toBe((12345).toLocaleString());
    expect(formatCount(12345)).toMatch(/^12.345$/);
  });

  it.each([
    ["beast", "Beast"],
    ["mechanical", "Mech"],
    ["mech", "Mech"],
    ["neutral", "Neutral"],
    ["quilboar", "Quilboar"],
  ])("tribeLabel(%s) = %s", (k, out) => expect(tribeLabel(k)).toBe(out));

  it.each([
    [3.79, "#4edea3"],
    [3.8, "#f59e0b"],
    [4.8, "#f59e0b"],
    [4.81, "#ff938c"],
    [null, "#d8c3ad"],
  ])("placementColor(%s) = %s", (v, out) => expect(placementColor(v)).toBe(out));
});
