import { describe, expect, it } from "vitest";
import { applyGameEvent, initialMatchState, type MatchState } from "./matchState";

const fold = (events: object[], from: MatchState = initialMatchState) =>
  events.reduce<MatchState>((s, e) => applyGameEvent(s, e), from);

describe("applyGameEvent", () => {
  it.each([
    [{ type: "game_start", seed: null }, { phase: "pick" }],
    [{ type: "anomaly", dbf_id: 103113 }, { anomalyDbf: 103113 }],
    [
      { type: "heroes_offered", card_ids: ["H1", "H2"] },
      { phase: "pick", offered: ["H1", "H2"] },
    ],
    [
      { type: "hero_picked", card_id: "H2" },
      { phase: "lobby", picked: "H2" },
    ],
    [{ type: "choices_offered", kind: "trinket", card_ids: ["T1"] }, { trinketsOffered: ["T1"] }],
    [{ type: "tech_level", level: 3 }, { techLevel: 3 }],
    [{ type: "owned_changed", card_ids: ["A"] }, { owned: ["A"] }],
  ])("%j sets %j", (event, expected) => {
    expect(applyGameEvent(initialMatchState, event)).toMatchObject(expected);
  });

  it.each([
    { type: "choices_offered", kind: "hero", card_ids: ["X"] },
    { type: "choices_closed", kind: "hero" },
    { type: "something_new", card_ids: ["X"] },
    null,
    "text",
  ])("leaves the state untouched for %j", (event) => {
    const s = fold([{ type: "choices_offered", kind: "trinket", card_ids: ["T1"] }]);
    expect(applyGameEvent(s, event)).toBe(s);
  });

  it("closing a trinket offer empties it", () => {
    const s = fold([
      { type: "choices_offered", kind: "trinket", card_ids: ["T1", "T2"] },
      { type: "choices_closed", kind: "trinket" },
    ]);
    expect(s.trinketsOffered).toEqual([]);
  });

  it("keeps shopSeen in order of first sight and the same list when nothing is new", () => {
    const a = fold([{ type: "shop_changed", card_ids: ["A", "B"] }]);
    expect(a.shopSeen).toEqual(["A", "B"]);
    const b = applyGameEvent(a, { type: "shop_changed", card_ids: ["B", "C"] });
    expect(b.shopSeen).toEqual(["A", "B", "C"]);
    expect(b.shop).toEqual(["B", "C"]);
    const c = applyGameEvent(b, { type: "shop_changed", card_ids: ["C", "B"] });
    expect(c.shopSeen).toBe(b.shopSeen);
    expect(c.shop).toEqual(["C", "B"]);
    expect(c).not.toBe(b);
  });

  it("keeps every counter kind, in order of first arrival", () => {
    const s = fold([
      { type: "counter_changed", kind: "beetles", attack: 3, health: null },
      { type: "counter_changed", kind: "blood_gem", attack: 2, health: 1 },
      { type: "counter_changed", kind: "beetles", attack: 5, health: 4 },
    ]);
    expect(Object.entries(s.counters)).toEqual([
      ["beetles", { attack: 5, health: 4 }],
      ["blood_gem", { attack: 2, health: 1 }],
    ]);
  });

  it("game_over records the match, then resets the game's values", () => {
    const s = fold([
      { type: "game_start", seed: 1 },
      { type: "anomaly", dbf_id: 7 },
      { type: "heroes_offered", card_ids: ["H1", "H2"] },
      { type: "hero_picked", card_id: "H1" },
      { type: "choices_offered", kind: "trinket", card_ids: ["T1"] },
      { type: "tech_level", level: 4 },
      { type: "shop_changed", card_ids: ["A", "B"] },
      { type: "owned_changed", card_ids: ["A"] },
      { type: "counter_changed", kind: "undead_attack", attack: 4, health: null },
      { type: "game_over", place: 3 },
    ]);
    expect(s).toMatchObject({
      phase: "end",
      finalPlace: 3,
      lastMatch: { placement: 3, heroCard: "H1", shopSeen: ["A", "B"], anomalyDbf: 7 },
      anomalyDbf: null,
      techLevel: 0,
      shop: [],
      shopSeen: [],
      owned: [],
      counters: {},
      offered: ["H1", "H2"],
      picked: "H1",
      trinketsOffered: ["T1"],
    });
  });

  it("a Duos game, seen in the lobby's teams or a fight's fighter, is reported as one", () => {
    const cases: { what: string; events: object[]; mode: string }[] = [
      {
        what: "solo lobby",
        events: [{ type: "lobby", players: [{ player_id: 1, team: null }] }],
        mode: "solo",
      },
      {
        what: "lobby with teams",
        events: [{ type: "lobby", players: [{ player_id: 1, team: 2 }] }],
        mode: "duos",
      },
      { what: "solo fight", events: [{ type: "combat", round: 1 }], mode: "solo" },
      {
        what: "a teammate's fight",
        events: [{ type: "combat", round: 1, fighter: "teammate" }],
        mode: "duos",
      },
    ];
    for (const c of cases) {
      const s = fold([
        { type: "game_start", seed: 1 },
        ...c.events,
        { type: "game_over", place: 2 },
      ]);
      expect(s.lastMatch, c.what).toMatchObject({ placement: 2, gameMode: c.mode });
    }
    // The next game starts as solo again.
    const next = fold([
      { type: "lobby", players: [{ player_id: 1, team: 2 }] },
      { type: "game_over", place: 1 },
      { type: "game_start", seed: 2 },
      { type: "game_over", place: 5 },
    ]);
    expect(next.lastMatch).toMatchObject({ placement: 5, gameMode: "solo" });
  });

  it("game_over without a place records a null placement", () => {
    expect(fold([{ type: "game_over", place: null }]).lastMatch?.placement).toBeNull();
  });

  it("a new game starts from scratch in the pick phase", () => {
    const s = fold([
      { type: "hero_picked", card_id: "H1" },
      { type: "shop_changed", card_ids: ["A"] },
      { type: "game_over", place: 2 },
      { type: "game_start", seed: null },
    ]);
    expect(s).toEqual({ ...initialMatchState, phase: "pick" });
  });

  it("never changes the previous state in place", () => {
    const before = fold([{ type: "shop_changed", card_ids: ["A"] }]);
    const snapshot = JSON.stringify(before);
    fold(
      [
        { type: "shop_changed", card_ids: ["B"] },
        { type: "counter_changed", kind: "shop_buff", attack: 1, health: 1 },
        { type: "game_over", place: 1 },
      ],
      before,
    );
    expect(JSON.stringify(before)).toBe(snapshot);
  });
});
