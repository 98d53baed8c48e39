import { describe, expect, it } from "vitest";
import {
  autoZoom,
  bestIndex,
  buyNow,
  counterValue,
  filterComps,
  fitHeight,
  heroBarWidth,
  heroName,
} from "./rules";

const withAvg = (...avgs: (number | null)[]) =>
  avgs.map((a) => ({ stats: a === null ? null : { avg_placement: a } }));

describe("main overlay rules", () => {
  it.each([
    [withAvg(4.1, 3.95, 3.95), 1],
    [withAvg(null, 4.5, null), 1],
    [withAvg(null, null), -1],
    [[], -1],
  ])("best of %j is %i", (items, i) => expect(bestIndex(items)).toBe(i));

  it.each([
    [3.95, 47.25],
    [5.2, 10],
    [2.7, 95],
    [null, 0],
  ])("bar for average %s fills %s %%", (avg, w) => expect(heroBarWidth(avg)).toBeCloseTo(w, 10));

  it.each([
    [680, 2],
    [200, 0.7],
    [1000, 2.2],
    [340, 1],
  ])("zoom at %i px is %s", (w, z) => expect(autoZoom(w)).toBeCloseTo(z, 10));

  it.each([
    [500.2, 1080, 501],
    [2000, 1080, 1040],
    [600, 150, 200],
    [150, 150, 150],
    [300, 0, 260],
  ])("content %s on available %s gives %s", (c, avail, h) => expect(fitHeight(c, avail)).toBe(h));

  it.each([
    ["beetles", { attack: 3, health: null }, "3/0"],
    ["blood_gem", { attack: 2, health: 1 }, "+2/+1"],
    ["undead_attack", { attack: 4, health: null }, "+4"],
    ["shop_buff", { attack: -1, health: 2 }, "+-1/+2"],
  ])("counter %s %j shows %s", (k, c, out) => expect(counterValue(k, c)).toBe(out));

  it("buy now lists comp cards in the shop that the player does not own, in comp order", () => {
    const card = (id: string) => ({ card_id: id, dbf_id: 1, name: id });
    const comp = { slug: "s", name: "S", cards: [card("C"), card("A"), card("B")] };
    expect(buyNow(comp, ["A", "B", "C", "X"], ["B"]).map((c) => c.card_id)).toEqual(["C", "A"]);
    expect(buyNow(null, ["A"], [])).toEqual([]);
  });

  it("filters comps by a required tribe", () => {
    const comps = [
      { slug: "a", name: "A", required_tribes: ["beast"] },
      { slug: "b", name: "B", required_tribes: ["demon", "beast"] },
      { slug: "c", name: "C", required_tribes: [] },
    ];
    expect(filterComps(comps, "beast").map((c) => c.slug)).toEqual(["a", "b"]);
    expect(filterComps(comps, "naga")).toEqual([]);
    expect(filterComps(comps, null)).toHaveLength(3);
  });

  it("names the finished match's hero from the lobby answer, else the hero picks", () => {
    const picks = { heroes: [{ card_id: "H1", name: "One", best_comps: [] }] };
    const lobby = { tribes: [], pool: {}, comps: { viable: [] }, hero: { name: "Lobby One" } };
    expect(heroName(lobby, picks, "H1")).toBe("Lobby One");
    expect(heroName(null, picks, "H1")).toBe("One");
    expect(heroName(null, picks, "H9")).toBeNull();
    expect(heroName(null, null, null)).toBeNull();
  });
});
