// @vitest-environment node
// The client against a running web service (kvn-service or the stand-in), with
// the answer forms the views read. Skipped unless KVN_TEST_SERVICE_URL and
// KVN_TEST_TOKEN are set (tools/test.d/35-service.sh sets them).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import {
  fetchCardStats,
  fetchComp,
  fetchHeroPicks,
  fetchLobby,
  fetchTrinketPicks,
  postLobbyState,
  postMatch,
  RequestError,
  TokenRejectedError,
} from "./client";

const url = process.env.KVN_TEST_SERVICE_URL ?? "";
const token = process.env.KVN_TEST_TOKEN ?? "";
const hero = "TB_BaconShop_HERO_KelThuzad";

const optionalNumber = (v: unknown) => v === undefined || v === null || typeof v === "number";

describe.skipIf(!url || !token)(`client against ${url}`, () => {
  beforeAll(() => {
    vi.stubGlobal("window", { __KVN__: { config: { serviceBase: url } } });
  });
  afterAll(() => {
    vi.unstubAllGlobals();
  });

  it("reports a match and pushes the lobby with the token", async () => {
    await expect(
      postLobbyState(token, { cards: ["BG20_100", "BG21_029"], heroCard: null, anomalyDbf: null }),
    ).resolves.toBeUndefined();
    await expect(
      postMatch(token, {
        placement: 2,
        gameMode: "solo",
        heroCard: hero,
        compSlug: "demon-wrath-weaver",
        anomalyDbf: null,
        cards: ["BG20_100", "BG21_029", "BGS_004"],
      }),
    ).resolves.toBeUndefined();
  });

  it.each([
    ["another token", "x".repeat(43)],
    ["an empty token", ""],
  ])("a write with %s is a TokenRejectedError", async (_what, bad) => {
    await expect(
      postMatch(bad, {
        placement: null,
        gameMode: "solo",
        heroCard: null,
        compSlug: null,
        anomalyDbf: null,
        cards: [],
      }),
    ).rejects.toBeInstanceOf(TokenRejectedError);
    await expect(
      postLobbyState(bad, { cards: [], heroCard: null, anomalyDbf: null }),
    ).rejects.toBeInstanceOf(TokenRejectedError);
  });

  it("answers the lobby with tribes, the pool by tier and ranked viable comps", async () => {
    const lobby = await fetchLobby(["BG20_100", "BG21_029"], hero, null);
    expect(lobby.tribes).toEqual(expect.arrayContaining(["quilboar", "demon"]));
    expect(Object.keys(lobby.pool).length).toBeGreaterThan(0);
    for (const [tier, cards] of Object.entries(lobby.pool)) {
      expect(tier).toMatch(/^\d$/);
      for (const c of cards) {
        expect(typeof c.card_id).toBe("string");
        expect(typeof c.dbf_id).toBe("number");
        expect(typeof c.name).toBe("string");
        expect(Array.isArray(c.tribes)).toBe(true);
      }
    }
    expect(lobby.comps.viable.map((c) => c.slug)).toContain("demon-wrath-weaver");
    for (const c of lobby.comps.viable) {
      expect(c.required_tribes.every((t) => lobby.tribes.includes(t))).toBe(true);
      expect(optionalNumber(c.avg_placement)).toBe(true);
    }
    expect(typeof lobby.hero?.name).toBe("string");

    const empty = await fetchLobby([], null, null);
    expect(empty.tribes).toEqual([]);
    expect(empty.comps.viable).toEqual([]);
  });

  it("answers hero and trinket picks in the order asked", async () => {
    const picks = await fetchHeroPicks([hero, "BG20_HERO_102"]);
    expect(picks.heroes.map((h) => h.card_id)).toEqual([hero, "BG20_HERO_102"]);
    for (const h of picks.heroes) {
      expect(typeof h.name).toBe("string");
      expect(Array.isArray(h.best_comps)).toBe(true);
      expect(optionalNumber(h.stats?.avg_placement)).toBe(true);
    }
    const trinkets = await fetchTrinketPicks(["BG30_Trinket_1st", "BG30_Trinket_2nd"]);
    expect(trinkets.trinkets.map((t) => t.card_id)).toEqual([
      "BG30_Trinket_1st",
      "BG30_Trinket_2nd",
    ]);
    for (const t of trinkets.trinkets) expect(optionalNumber(t.stats?.pick_rate)).toBe(true);
  });

  it("answers a comp guide, card statistics, and 404 for an unknown slug", async () => {
    const comp = await fetchComp("demon-wrath-weaver");
    expect(comp.core_cards.length).toBeGreaterThan(0);
    for (const c of comp.core_cards) {
      expect(typeof c.card_id).toBe("string");
      expect(typeof c.dbf_id).toBe("number");
      expect(typeof c.name).toBe("string");
    }
    expect(Array.isArray(comp.tips)).toBe(true);
    const stats = await fetchCardStats(70143);
    expect(stats).toHaveProperty("stats");
    const failed = fetchComp("a b/c");
    await expect(failed).rejects.toBeInstanceOf(RequestError);
    await expect(failed).rejects.toThrow(/^\/api\/v1\/comps\/a%20b%2Fc → 404$/);
  });
});
