// The minion pool window in chromium: snapshot start, filters, comp rings and
// the card preview, against the stand-in web service.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openView, until, withBrowserAndService } from "./harness.mjs";

const COMP = "demon-wrath-weaver";
let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const chipTexts = (v, row) =>
  v.page.$$eval(`[data-testid=${row}] button`, (bs) => bs.map((b) => b.textContent));
const chip = (v, row, text) =>
  v.page.locator(`[data-testid=${row}] button`, { hasText: new RegExp(`^${text}$`) });
const shown = (v) =>
  v.page.$$eval("[data-testid=pool-body] [data-card]", (els) =>
    els.map((e) => e.getAttribute("data-card")),
  );
const mark = (v, id) =>
  v.page.getAttribute(`[data-testid=pool-body] [data-card="${id}"]`, "data-mark");

describe("minion pool", () => {
  it("starts from the snapshot, filters by tier and type, rings the comp and previews cards", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      label: "pool",
      viewport: { width: 360, height: 760 },
      // Real time until the burst below, which moves the page's clock itself.
      clock: "running",
      answers: {
        get_game_snapshot: {
          result: {
            shop_seen: ["BGS_004", "BG21_029", "BG20_301"],
            shop: ["BG21_029", "BGS_061"],
            active_comp: COMP,
          },
        },
      },
    });
    await v.page.waitForSelector("[data-testid=tier-row]");
    const lobby = await service.requests("/api/v1/lobby");
    assert.deepEqual(
      lobby.map((r) => r.query),
      ["?cards=BGS_004%2CBG21_029%2CBG20_301"],
    );
    assert.deepEqual(await chipTexts(v, "tier-row"), ["All", "T1", "T2", "T3", "T6"]);
    const types = await chipTexts(v, "type-row");
    assert.equal(types[0], "All");
    assert.equal(types.at(-1), "Neutral");
    assert.deepEqual(
      types.slice(1, -1),
      [...types.slice(1, -1)].sort((a, b) => a.localeCompare(b)),
    );

    // The comp's cards are ringed; the one in the tavern now is marked to buy; others dimmed.
    assert.equal(await mark(v, "BG21_029"), "buy");
    assert.equal(await v.page.innerText('[data-card="BG21_029"] span'), "BUY");
    assert.equal(await mark(v, "BGS_004"), "comp");
    assert.equal(await mark(v, "BGS_061"), "dim");
    assert.equal(
      await v.page.$eval('[data-card="BGS_061"]', (e) => window.getComputedStyle(e).opacity),
      "0.4",
    );
    const all = await shown(v);
    assert.equal(await v.page.innerText("[data-testid=shown-count]"), String(all.length));
    await v.shot("pool-1-all");

    // Type filter: demons, and the card of no type only under Neutral.
    await chip(v, "type-row", "Demon").click();
    const demons = await shown(v);
    assert.ok(
      demons.includes("BG21_029") && !demons.includes("BGS_004") && !demons.includes("BGS_061"),
    );
    await chip(v, "type-row", "Neutral").click();
    assert.ok((await shown(v)).includes("BGS_004"));
    await chip(v, "type-row", "Neutral").click();
    assert.deepEqual(await shown(v), all);

    // Tier filter: tier 6 alone, then cleared by a new pool without tier 6.
    await chip(v, "tier-row", "T6").click();
    assert.deepEqual(await shown(v), ["BGS_047"]);
    assert.equal(await chip(v, "tier-row", "All").getAttribute("aria-pressed"), "false");
    await v.shot("pool-2-tier6");

    // Preview with the card's statistics.
    await v.page.hover('[data-card="BGS_047"]');
    await v.page.waitForFunction(() =>
      /^\d\.\d\dAvg· [\d,]+ games$/.test(
        document.querySelector("[data-testid=preview-stats]")?.textContent ?? "",
      ),
    );
    await v.shot("pool-3-preview");
    await v.page.mouse.move(5, 5);
    await v.page.waitForSelector("[data-testid=preview-layer]", { state: "detached" });

    // The comp window closes: every card is shown fully again.
    await v.emit("kvn://active-comp", null);
    await v.page.waitForFunction(() =>
      [...document.querySelectorAll("[data-testid=pool-body] [data-card]")].every(
        (e) => e.getAttribute("data-mark") === "plain",
      ),
    );

    // A new game: back to detecting, the filters' rows gone.
    await v.emit("kvn://event", { type: "game_start", seed: null });
    await v.page.waitForSelector("[data-testid=pool-empty]");
    assert.equal(await v.page.innerText("[data-testid=pool-empty]"), "detecting…");
    assert.equal(await v.page.locator("[data-testid=tier-row]").count(), 0);
    assert.equal(await v.page.locator("[data-testid=type-row]").count(), 0);

    // New cards in a burst: one pool request 300 ms after the last, on the page's clock.
    await v.page.clock.pauseAt((await v.page.evaluate(() => Date.now())) + 1000);
    const runFor = (ms) => v.page.clock.runFor(ms);
    const poolFetches = () => v.fetches("/api/v1/lobby");
    const before = (await service.requests("/api/v1/lobby")).length;
    const asked = (await poolFetches()).length;
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BGS_061"] });
    await runFor(100);
    const last = await v.emit("kvn://event", {
      type: "shop_changed",
      card_ids: ["BGS_061", "BG21_022"],
    });
    await runFor(299);
    assert.equal(
      (await poolFetches()).length,
      asked,
      "nothing asked within 300 ms of the last change",
    );
    await until(async () => (await runFor(20), (await poolFetches()).length === asked + 1));
    await until(
      async () => (await runFor(20), (await v.page.locator("[data-testid=tier-row]").count()) > 0),
    );
    await runFor(5000);
    const fetches = (await poolFetches()).slice(asked);
    assert.equal(fetches.length, 1, "one request for the burst");
    assert.ok(
      fetches[0].at - last >= 300,
      `asked ${fetches[0].at - last} ms after the last change`,
    );
    const after = await service.requests("/api/v1/lobby");
    assert.deepEqual(
      after.slice(before).map((r) => r.query),
      ["?cards=BGS_061%2CBG21_022"],
    );
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  it("falls back to the cards query parameter when the snapshot is unavailable, and keeps the last pool on failure", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      label: "pool",
      query: "?pool=1&cards=BGS_061,BGS_047",
      answers: { get_game_snapshot: { error: "no snapshot" } },
    });
    await v.page.waitForSelector("[data-testid=tier-row]");
    const first = await shown(v);
    assert.ok(first.includes("BGS_047"));
    await service.fault({ path: "/api/v1/lobby", status: 503 });
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BG21_029"] });
    // The failed answer has arrived and the page has drawn what it made of it.
    await until(async () =>
      (await v.fetches("/api/v1/lobby")).some(
        (f) => f.url.includes("BG21_029") && f.answered !== undefined,
      ),
    );
    await v.settled();
    assert.deepEqual(await shown(v), first);

    // A failed statistics request shows no data.
    await service.fault({ path: "/api/v1/cards/*", status: 503 });
    await v.page.hover('[data-card="BGS_047"]');
    await v.page.waitForFunction(
      () => document.querySelector("[data-testid=preview-stats]")?.textContent === "no data",
    );
    await v.close();
  });
});
