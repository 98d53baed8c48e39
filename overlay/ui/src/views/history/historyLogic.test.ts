import { describe, expect, it } from "vitest";
import {
  baseHero,
  chartPoints,
  filterGames,
  heroRows,
  importLine,
  nextSort,
  readHistory,
  sortHeroRows,
  toCsv,
  type HistoryGame,
} from "./historyLogic";

const g = (
  key: string,
  hero: string | null,
  placement: number | null,
  extra: Partial<HistoryGame> = {},
): HistoryGame => ({
  key,
  started: `2025-01-0${key}T20:00:00`,
  hero,
  placement,
  turns: 10,
  tier: 5,
  anomaly_dbf: null,
  heroes_offered: [],
  trinkets_picked: [],
  cards: [],
  ...extra,
});

// Newest first, as the core answers.
const games = [
  g("6", "HERO_A", 1),
  g("5", "HERO_B", 5),
  g("4", "HERO_A_SKIN_C", 3),
  g("3", "HERO_Ab", 6),
  g("2", null, null),
  g("1", "HERO_B", 4),
];

describe("history figures", () => {
  it("folds skins into the hero and counts only placed games", () => {
    expect(baseHero("HERO_A_SKIN_C")).toBe("HERO_A");
    expect(baseHero("BG20_HERO_102b")).toBe("BG20_HERO_102");
    const rows = heroRows(games);
    expect(rows).toEqual([
      { hero: "HERO_A", games: 3, few: false, avg: 10 / 3, top4: 2 / 3, first: 1 / 3 },
      { hero: "HERO_B", games: 2, few: false, avg: 4.5, top4: 0.5, first: 0 },
    ]);
    expect(heroRows(games, 3).map((r) => [r.hero, r.few])).toEqual([
      ["HERO_A", false],
      ["HERO_B", true],
    ]);
  });

  it.each([
    // key, descending, expected order: HERO_B won both its games, too few for a threshold of 3
    ["avg", false, ["HERO_A", "HERO_B"]],
    ["avg", true, ["HERO_A", "HERO_B"]], // worst first still puts the thin row last
    ["first", true, ["HERO_A", "HERO_B"]],
    ["top4", false, ["HERO_A", "HERO_B"]],
    ["games", false, ["HERO_B", "HERO_A"]], // the count itself ranks as it is
    ["hero", true, ["HERO_B", "HERO_A"]],
  ] as const)(
    "a thin row never ranks above a sound one by %s (descending %s)",
    (key, descending, order) => {
      const few = [
        g("5", "HERO_B", 1),
        g("4", "HERO_A", 4),
        g("3", "HERO_B", 1),
        g("2", "HERO_A", 5),
        g("1", "HERO_A", 4),
      ];
      const rows = heroRows(few, 3);
      expect(sortHeroRows(rows, { key, descending }).map((r) => r.hero)).toEqual(order);
    },
  );

  it.each([
    // key, descending, expected order
    ["games", true, ["HERO_A", "HERO_B"]],
    ["games", false, ["HERO_B", "HERO_A"]],
    ["avg", false, ["HERO_A", "HERO_B"]],
    ["avg", true, ["HERO_B", "HERO_A"]],
    ["top4", true, ["HERO_A", "HERO_B"]],
    ["first", false, ["HERO_B", "HERO_A"]],
    ["hero", true, ["HERO_B", "HERO_A"]],
  ] as const)("sorts by %s (descending %s)", (key, descending, order) => {
    expect(sortHeroRows(heroRows(games), { key, descending }).map((r) => r.hero)).toEqual(order);
  });

  it("a first click sorts best first, a second reverses", () => {
    const s1 = nextSort({ key: "games", descending: true }, "avg");
    expect(s1).toEqual({ key: "avg", descending: false });
    expect(nextSort(s1, "avg")).toEqual({ key: "avg", descending: true });
    expect(nextSort(s1, "top4")).toEqual({ key: "top4", descending: true });
  });

  it("filters by the base hero", () => {
    expect(filterGames(games, "HERO_A").map((x) => x.key)).toEqual(["6", "4", "3"]);
    expect(filterGames(games, null)).toHaveLength(6);
  });

  it("charts the last placed games oldest to newest, first place on top", () => {
    const pts = chartPoints(games, 3, 100, 86, 8);
    // The last three placed games are 6, 5 and 4; drawn 4, 5, 6 from the left.
    expect(pts.map((p) => [p.key, p.x, p.y])).toEqual([
      ["4", 8, 8 + (2 * 70) / 7],
      ["5", 50, 8 + (4 * 70) / 7],
      ["6", 92, 8],
    ]);
    expect(chartPoints(games, 30, 100, 86, 8)).toHaveLength(5);
    expect(chartPoints([g("1", "H", 8)], 30, 100, 86, 8)).toEqual([
      { x: 50, y: 78, placement: 8, key: "1" },
    ]);
    expect(chartPoints([], 30, 100, 86)).toEqual([]);
  });

  it("writes CSV with a header, names beside ids, quoted fields and defused formulas", () => {
    const names: Record<string, string> = { HERO_A: "Alpha", X1: "=Evil", X2: 'Two "2"' };
    const csv = toCsv(
      [
        g("1", "HERO_A", 2, {
          heroes_offered: ["HERO_A", "HERO_B"],
          cards: ["X1", "X2"],
          comp: 'say "hi", then',
          anomaly_dbf: 101,
        }),
        g("2", "=cmd|'/c calc'!A1", null, { anomaly_dbf: 7 }),
      ],
      { card: (id) => names[id] ?? null, anomaly: (dbf) => (dbf === 101 ? "Rise" : null) },
    );
    expect(csv.split("\r\n")).toEqual([
      "started,hero,hero_name,placement,turns,tier,anomaly_dbf,anomaly_name,heroes_offered," +
        "heroes_offered_names,trinkets_picked,trinkets_picked_names,cards,cards_names,comp,key",
      // Unknown names fall back to the id; a name is defused like any text.
      "2025-01-01T20:00:00,HERO_A,Alpha,2,10,5,101,Rise,HERO_A HERO_B,Alpha; HERO_B,,,X1 X2," +
        `"'=Evil; Two ""2""","say ""hi"", then",1`,
      "2025-01-02T20:00:00,'=cmd|'/c calc'!A1,'=cmd|'/c calc'!A1,,10,5,7,7,,,,,,,,2",
      "",
    ]);
  });

  it.each([
    [{}, null],
    [{ running: false, done: 0, total: 0, added: 0, existing: 0 }, null],
    [{ running: true, done: 0, total: 0 }, "Reading logs… 0 / 0"],
    [{ running: true, done: 2, total: 9 }, "Reading logs… 2 / 9"],
    [
      { running: false, done: 9, total: 9, added: 4, existing: 5 },
      "4 games added, 5 already recorded",
    ],
    [
      { running: false, done: 2, total: 2, added: 1, existing: 1 },
      "1 game added, 1 already recorded",
    ],
    [
      { running: false, done: 1, total: 1, added: 0, existing: 1 },
      "0 games added, 1 already recorded",
    ],
  ])("import status %j reads %j", (status, line) => {
    expect(importLine(status)).toBe(line);
  });

  it("reads the core's answer defensively", () => {
    const a = readHistory({
      games: [
        {
          key: "1",
          started: "s",
          hero: "",
          placement: 3,
          turns: 7,
          tier: 4,
          anomaly_dbf: null,
          cards: ["A", 5],
        },
        { nokey: true },
        null,
      ],
      notice: "moved",
      import: { running: true, done: 1, total: 2 },
    });
    expect(a.games).toHaveLength(1);
    expect(a.games[0].hero).toBeNull();
    expect(a.games[0].cards).toEqual(["A"]);
    expect(a.notice).toBe("moved");
    expect(readHistory(null)).toEqual({ games: [], notice: null, import: {} });
  });
});
