// States a player meets beyond the happy path, in chromium with the fake bridge
// and the stand-in service: settings from the idle pill, statistics that fail
// with a Retry, answers missing lists, the trinket panel put away. Each state
// leaves a picture in test-output/ui/.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { corpusEvents, openView, until, withBrowserAndService } from "./harness.mjs";

const GAME = "bg-2021-12-01_37ba6378b1";
let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const events = corpusEvents(GAME);
const at = (type) => events.findIndex((e) => e.type === type);

describe("player states", () => {
  it("the idle pill opens the settings page; the hotkey row says it hides the banner too", async () => {
    await service.reset();
    const v = await openView(browser, { dist, service });
    await v.page.click("[data-testid=compact-pill]");
    await v.page.waitForSelector("[data-testid=settings-page]");
    assert.match(await v.page.innerText("[data-testid=hotkey-hint]"), /hero-pick banner too/i);
    await v.shot("fixed-idle-opens-settings");
    await v.page.click("text=Back");
    await v.page.waitForSelector("[data-testid=idle-view]");
    await v.emit("kvn://open-settings", null);
    await v.page.waitForSelector("[data-testid=settings-page]");
    await v.close();
  });

  it("a failed hero pick says so with a Retry; Retry brings the heroes", async () => {
    await service.reset();
    await service.fault({ path: "/api/v1/hero_picks", status: 503 });
    const v = await openView(browser, { dist, service, clock: "running" });
    for (const e of events.slice(0, at("hero_picked"))) await v.emit("kvn://event", e);
    await v.page.waitForSelector("[data-testid=failed-pill]");
    assert.match(await v.page.innerText("[data-testid=failed-pill]"), /error 503\s+retry/i);
    await v.shot("fixed-pick-failed");
    // Ten minutes on the page's clock: every timer it set has run.
    await v.page.clock.runFor(10 * 60_000);
    await v.settled();
    assert.equal(
      (await v.fetches("/api/v1/hero_picks")).length,
      1,
      "the client never retries itself",
    );

    await service.reset();
    await v.page.click("[data-testid=retry]");
    await v.page.waitForSelector("[data-testid=hero-card]");
    assert.equal((await v.fetches("/api/v1/hero_picks")).length, 2);
    await v.close();
  });

  it("an unreachable lobby says so in the lobby panel; a new game start shows no old heroes", async () => {
    await service.reset();
    const v = await openView(browser, { dist, service });
    await v.page.route("**/api/v1/lobby?**", (route) => route.abort("connectionrefused"));
    for (const e of events.slice(0, at("hero_picked") + 3)) await v.emit("kvn://event", e);
    await v.page.waitForSelector("[data-testid=stats-failure]");
    assert.match(await v.page.innerText("[data-testid=stats-failure]"), /unreachable/i);
    await v.shot("fixed-lobby-unreachable");

    await v.page.unroute("**/api/v1/lobby?**");
    await v.page.click("[data-testid=retry]");
    await until(async () => (await v.page.innerText("[data-testid=tribe-count]")) !== "");
    assert.equal(await v.page.locator("[data-testid=stats-failure]").count(), 0);

    // The next game's start: the loading pill, not the previous game's heroes.
    await v.emit("kvn://event", { type: "game_over", place: 4 });
    const begins = (await v.invokes("begin_hero_pick_layout")).length;
    await v.emit("kvn://event", { type: "game_start", seed: 1 });
    assert.match(await v.page.innerText("[data-testid=compact-pill]"), /loading stats/i);
    await v.shot("fixed-new-game-start");
    assert.equal((await v.invokes("begin_hero_pick_layout")).length, begins);
    await v.close();
  });

  it("the trinket panel has a close control that puts it away for the offer", async () => {
    await service.reset();
    const v = await openView(browser, { dist, service });
    await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
    await v.emit("kvn://event", {
      type: "choices_offered",
      kind: "trinket",
      card_ids: ["BG30_Trinket_1st", "BG30_Trinket_2nd"],
    });
    await v.page.waitForSelector("[data-testid=trinket-row]");
    await v.shot("fixed-trinket-close-control");
    await v.page.click("[data-testid=trinket-panel] [aria-label=Close]");
    assert.equal(await v.page.locator("[data-testid=trinket-panel]").count(), 0);
    await v.close();
  });

  it("a comp without tips and a pool card without tribes still show", async () => {
    await service.reset();
    const c = await openView(browser, {
      dist,
      service,
      label: "comp",
      query: "?comp=bare",
      viewport: { width: 380, height: 600 },
    });
    await c.page.route("**/api/v1/comps/bare?**", (route) =>
      route.fulfill({
        json: {
          name: "Bare comp",
          core_cards: [{ card_id: "BGS_004", dbf_id: 59660, name: "Wrath Weaver", tech_level: 1 }],
        },
      }),
    );
    await c.page.reload();
    await c.page.waitForSelector("[data-testid=grid-core] [data-card]");
    assert.equal(await c.page.innerText("[data-testid=comp-title]"), "Bare comp");
    await c.shot("fixed-comp-without-tips");
    await c.close();

    const p = await openView(browser, {
      dist,
      service,
      label: "pool",
      answers: { get_game_snapshot: { result: { shop_seen: ["BGS_004"], shop: [] } } },
      viewport: { width: 340, height: 600 },
    });
    await p.page.route("**/api/v1/lobby?**", (route) =>
      route.fulfill({
        json: {
          tribes: [],
          pool: { 1: [{ card_id: "BGS_004", dbf_id: 59660, name: "Wrath Weaver" }] },
        },
      }),
    );
    await p.emit("kvn://event", { type: "shop_changed", card_ids: ["BGS_039"] });
    await p.page.waitForSelector('[data-card="BGS_004"]');
    await p.shot("fixed-pool-card-without-tribes");
    await p.close();
  });
});
