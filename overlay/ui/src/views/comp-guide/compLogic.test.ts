import { describe, expect, it } from "vitest";
import { announcedSlug, byTier } from "./compLogic";

describe("byTier", () => {
  it("puts a missing tier first and keeps the service order within a tier", () => {
    const cards = [
      { card_id: "c3", tech_level: 3 },
      { card_id: "a1", tech_level: 1 },
      { card_id: "none" },
      { card_id: "b1", tech_level: 1 },
      { card_id: "null", tech_level: null },
    ];
    expect(byTier(cards).map((c) => c.card_id)).toEqual(["none", "null", "a1", "b1", "c3"]);
    expect(byTier(undefined)).toEqual([]);
  });
});

describe("announcedSlug", () => {
  it.each([
    ["pirate-eliza", "pirate-eliza"],
    ["", null],
    [null, null],
    [undefined, null],
    [42, null],
  ])("%j gives %j", (payload, slug) => {
    expect(announcedSlug(payload)).toBe(slug);
  });
});
