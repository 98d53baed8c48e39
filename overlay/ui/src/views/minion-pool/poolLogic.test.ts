import { describe, expect, it } from "vitest";
import {
  addSeen,
  cardMark,
  EMPTY_MATCH,
  foldPoolEvent,
  keepFilters,
  matchFromSnapshot,
  poolSections,
  poolTribesOf,
  poolTypes,
  PreviewTracker,
  seenFromQuery,
  shownCount,
  type Pool,
  type PoolCard,
  type Preview,
} from "./poolLogic";

const label = (k: string) => {
  const key = k === "mechanical" ? "mech" : k;
  return key.charAt(0).toUpperCase() + key.slice(1);
};

let dbf = 1;
const card = (card_id: string, tribes: string[]): PoolCard => ({
  card_id,
  dbf_id: dbf++,
  name: card_id,
  tribes,
});

describe("poolTribesOf", () => {
  it.each([
    [["beast"], ["beast"]],
    [["all"], []],
    [[], ["neutral"]],
    [["all", "demon"], ["demon"]],
    [
      ["mech", "murloc"],
      ["mech", "murloc"],
    ],
  ])("%j gives %j", (tribes, expected) => {
    expect(poolTribesOf({ tribes })).toEqual(expected);
  });
});

describe("types and filters", () => {
  const amalgam = card("AMALGAM", ["all"]);
  const plain = card("PLAIN", []);
  const pool: Pool = {
    "6": [card("ELIZA", ["pirate"])],
    "1": [card("IMP", ["demon"]), amalgam, plain, card("PUPBOT", ["mechanical"])],
    "3": [card("BOAR", ["beast"])],
  };

  it('lists the types alphabetically by label with neutral last; "all" adds no chip', () => {
    expect(poolTypes(pool, label, "en")).toEqual([
      "beast",
      "demon",
      "mechanical",
      "pirate",
      "neutral",
    ]);
  });

  it("keeps tiers in ascending order and drops sections left empty by the type filter", () => {
    const sections = poolSections(pool, null, "demon");
    expect(sections.map((s) => [s.tier, s.cards.map((c) => c.card_id)])).toEqual([
      [1, ["IMP", "AMALGAM"]],
    ]);
    expect(shownCount(sections)).toBe(2);
  });

  it.each([
    [null, null, 6],
    [1, null, 4],
    [null, "neutral", 2],
    [null, "pirate", 2],
    [3, "pirate", 0],
  ])("tier %s and type %s show %i cards", (tier, tribe, count) => {
    expect(shownCount(poolSections(pool, tier, tribe))).toBe(count);
  });

  it("a card of every type passes every type filter", () => {
    for (const t of poolTypes(pool, label))
      expect(poolSections(pool, 1, t).flatMap((s) => s.cards)).toContain(amalgam);
  });

  it("clears a filter whose value left the pool, and keeps the same record otherwise", () => {
    const f = { tier: 6, tribe: "pirate" };
    expect(keepFilters([1, 3, 6], ["pirate"], f)).toBe(f);
    expect(keepFilters([1, 2, 3], ["pirate"], f)).toEqual({ tier: null, tribe: "pirate" });
    expect(keepFilters([6], ["demon"], f)).toEqual({ tier: 6, tribe: null });
  });
});

describe("following the match", () => {
  it("appends new cards once in order of first sight, and keeps the list when none is new", () => {
    let m = foldPoolEvent(EMPTY_MATCH, { type: "shop_changed", card_ids: ["A", "B"] });
    m = foldPoolEvent(m, { type: "shop_changed", card_ids: ["B", "C", "C"] });
    expect([m.seen, [...m.shopNow]]).toEqual([
      ["A", "B", "C"],
      ["B", "C"],
    ]);
    const before = m.seen;
    m = foldPoolEvent(m, { type: "shop_changed", card_ids: ["C", "B"] });
    expect(m.seen).toBe(before);
    expect(foldPoolEvent(m, { type: "tech_level", level: 3 })).toBe(m);
    expect(foldPoolEvent(m, { type: "game_start", seed: null })).toEqual(EMPTY_MATCH);
    expect(addSeen(["A"], [])).toEqual(["A"]);
  });

  it('starts from the snapshot, or from the "cards" query parameter', () => {
    expect(matchFromSnapshot({ shop_seen: ["A", "B"], shop: ["B"], active_comp: "x" })).toEqual({
      match: { seen: ["A", "B"], shopNow: new Set(["B"]) },
      compSlug: "x",
    });
    expect(matchFromSnapshot({})).toEqual({
      match: { seen: [], shopNow: new Set() },
      compSlug: null,
    });
    expect(seenFromQuery("?pool=1&cards=A,,B%2CC")).toEqual(["A", "B", "C"]);
    expect(seenFromQuery("?pool=1")).toEqual([]);
  });
});

describe("card marks", () => {
  const a = card("A", ["demon"]);
  it.each([
    [new Set([a.dbf_id]), new Set(["A"]), "buy"],
    [new Set([a.dbf_id]), new Set<string>(), "comp"],
    [new Set([999]), new Set(["A"]), "dim"],
    [new Set<number>(), new Set(["A"]), "plain"],
  ])("comp %j, shop %j: %s", (comp, shop, mark) => {
    expect(cardMark(a, comp, shop)).toBe(mark);
  });
});

describe("preview", () => {
  function deferred() {
    let ok!: (v: { stats: { avg_placement: number } }) => void;
    let fail!: (e: unknown) => void;
    const promise = new Promise<{ stats: { avg_placement: number } }>(
      (a, b) => ((ok = a), (fail = b)),
    );
    return { promise, ok, fail };
  }

  it("shows the statistics of the card pointed at last, even when an earlier answer arrives later", async () => {
    const pending = new Map<number, ReturnType<typeof deferred>>();
    const shown: Array<Preview | null> = [];
    const t = new PreviewTracker(
      (d) => {
        const p = deferred();
        pending.set(d, p);
        return p.promise;
      },
      (p) => shown.push(p),
    );
    const A = card("A", []);
    const B = card("B", []);
    t.enter(A);
    t.leave(A);
    t.enter(B);
    pending.get(B.dbf_id)!.ok({ stats: { avg_placement: 3.5 } });
    await Promise.resolve();
    pending.get(A.dbf_id)!.ok({ stats: { avg_placement: 4.9 } });
    await Promise.resolve();
    expect(shown.at(-1)).toEqual({ card: B, stats: { avg_placement: 3.5 } });
  });

  it("a failed request shows no data; leaving the body clears whatever is shown", async () => {
    const shown: Array<Preview | null> = [];
    const t = new PreviewTracker(
      () => Promise.reject(new Error("/api/v1/cards/1/stats → 503")),
      (p) => shown.push(p),
    );
    const A = card("A", []);
    t.enter(A);
    await Promise.resolve();
    await Promise.resolve();
    expect(shown.at(-1)).toEqual({ card: A, stats: null });
    t.leaveBody();
    expect(shown.at(-1)).toBeNull();
  });

  it("leaving another card does not clear the preview", () => {
    const shown: Array<Preview | null> = [];
    const t = new PreviewTracker(
      () => new Promise(() => {}),
      (p) => shown.push(p),
    );
    const A = card("A", []);
    const B = card("B", []);
    t.enter(B);
    t.leave(A);
    expect(shown.at(-1)).toEqual({ card: B, stats: "loading" });
  });
});
