// The history window in chromium: the games, per-hero figures, the placement
// chart and the hero filter, from the core's answer through the fake bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openView, withBrowserAndService } from "./harness.mjs";

let browser, dist, service;
withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const HEROES = ["BG20_HERO_102", "TB_BaconShop_HERO_12", "BG20_HERO_280", "TB_BaconShop_HERO_62"];
const PLACES = [1, 4, 7, 2, 3, 8, 5, 1, 6, 2, 4, 3, 7, 2];
const games = PLACES.map((placement, i) => ({
  key: String(1000 + i),
  started: `2025-03-${String(28 - i).padStart(2, "0")}T21:${String(10 + i)}:00`,
  hero: HEROES[i % HEROES.length],
  placement,
  turns: 8 + (i % 7),
  tier: 3 + (i % 4),
  anomaly_dbf: i % 5 === 0 ? 101 : null,
  heroes_offered: HEROES,
  trinkets_picked: [],
  cards: ["BGS_004"],
  comp: null,
}));

describe("history window", () => {
  it("shows the games, the heroes' figures and the chart, and filters by hero", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      label: "history",
      viewport: { width: 440, height: 760 },
      answers: {
        get_history: {
          result: {
            games,
            notice: null,
            import: { running: false, done: 3, total: 3, added: games.length, existing: 0 },
          },
        },
      },
    });
    await v.page.waitForSelector("[data-testid=history-game]");
    assert.equal(await v.page.locator("[data-testid=history-game]").count(), games.length);
    assert.equal(
      await v.page.locator("[data-testid=placement-chart] circle").count(),
      games.length,
    );
    assert.equal(await v.page.locator("[data-testid=hero-row]").count(), HEROES.length);
    assert.equal(
      await v.page.innerText("[data-testid=history-import]"),
      `${games.length} games added, 0 already recorded`,
    );
    // The chart is drawn inside the window's width.
    const chart = await v.page.locator("[data-testid=placement-chart]").boundingBox();
    assert.ok(chart.width > 300 && chart.x + chart.width <= 440, JSON.stringify(chart));
    await v.shot("history-1-all");

    // Best average first, then the filter from a row.
    await v.page.click('[data-sort="avg"]');
    const avgs = await v.page.$$eval("[data-testid=hero-row] td:nth-child(3)", (tds) =>
      tds.map((t) => Number(t.textContent)),
    );
    assert.deepEqual(
      avgs,
      [...avgs].sort((a, b) => a - b),
    );
    const best = await v.page.getAttribute("[data-testid=hero-row] >> nth=0", "data-hero");
    await v.page.click("[data-testid=hero-row] >> nth=0");
    const shownHeroes = await v.page.$$eval("[data-testid=history-game]", (lis) =>
      lis.map((li) => li.getAttribute("data-hero")),
    );
    assert.ok(shownHeroes.length > 0 && shownHeroes.every((h) => h === best), shownHeroes.join());
    assert.equal(await v.page.inputValue("[data-testid=hero-filter]"), best);
    await v.shot("history-2-filtered");
    assert.deepEqual(v.errors, []);
    await v.close();
  });
});
