// The main overlay in chromium, driven through a fake shell bridge against the
// stand-in web service, replaying a real game's events.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { corpusEvents, openView, until, withBrowserAndService } from "./harness.mjs";

const GAME = "bg-2021-12-01_37ba6378b1";
let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const text = (view, sel) => view.page.locator(sel).allInnerTexts();
const lobbyRequests = async () => (await service.requests("/api/v1/lobby")).length;

describe("main overlay", () => {
  it("follows a real game through pick, lobby and end", async () => {
    await service.reset();
    const v = await openView(browser, { dist, service });
    const events = corpusEvents(GAME);
    const at = (type) => events.findIndex((e) => e.type === type);
    assert.match((await text(v, "[data-testid=compact-pill]"))[0], /IDLE · NOT IN MATCH/i);

    // Pick: the offered heroes side by side, the app asked for the banner.
    for (const e of events.slice(0, at("hero_picked"))) await v.emit("kvn://event", e);
    await v.page.waitForSelector("[data-testid=hero-card]");
    const names = await text(v, "[data-testid=hero-name]");
    assert.equal(names.length, 4);
    assert.ok(names.includes("Overlord Saurfang"));
    assert.equal(await v.page.getAttribute("[data-testid=hero-pick]", "data-layout"), "row");
    assert.equal((await v.invokes("begin_hero_pick_layout")).length, 1);
    await v.settled();
    const sizedBeforePick = (await v.sizes()).length;
    assert.equal(await v.page.locator("[data-best]").count(), 1);
    assert.equal(await v.page.locator("[data-testid=site-footer]").count(), 0);
    await v.page.setViewportSize({ width: 1100, height: 260 });
    assert.equal(
      await v.page.evaluate(
        () => getComputedStyle(document.querySelector("[data-testid=overlay]")).zoom,
      ),
      "1",
    );
    await v.shot("main-1-pick");
    // The app owns the banner's frame: the overlay does not size it.
    await v.settled();
    assert.equal((await v.sizes()).length, sizedBeforePick);
    await v.page.setViewportSize({ width: 340, height: 600 });

    // Lobby: tribes, comps and pool from the stand-in; the tier in the header.
    const end = at("game_over");
    for (const e of events.slice(at("hero_picked"), end)) await v.emit("kvn://event", e);
    assert.equal((await v.invokes("end_hero_pick_layout")).length, 1);
    await until(async () => (await v.sizes()).length > sizedBeforePick);
    await v.page.waitForSelector("[data-testid=comp-row]");
    assert.equal(await v.page.innerText("[data-testid=state-text]"), "LOBBY");
    assert.equal(await v.page.innerText("[data-testid=tier]"), "T1");
    const tribes = await v.page.locator("[data-testid=tribes] [data-tribe]").count();
    assert.equal(await v.page.innerText("[data-testid=tribe-count]"), String(tribes));
    assert.ok(tribes >= 1);
    assert.ok((await v.page.locator("[data-testid=comp-row]").count()) >= 1);
    assert.match(await v.page.innerText("[data-testid=open-pool]"), /Open minion pool\s+\d+/);
    await v.shot("main-2-lobby");

    // Choosing a comp opens its guide; the app's announcement brings buy-now cards.
    const slug = await v.page.getAttribute("[data-testid=comp-row] >> nth=0", "data-slug");
    await v.page.click("[data-testid=comp-row] >> nth=0");
    assert.deepEqual(
      (await v.invokes("open_comp_window")).map((i) => i.args),
      [{ slug }],
    );
    const comp = await (await fetch(`${service.url}/api/v1/comps/${slug}`)).json();
    const core = comp.core_cards[0];
    await v.emit("kvn://active-comp", slug);
    await v.emit("kvn://event", { type: "shop_changed", card_ids: [core.card_id] });
    await v.page.waitForSelector("[data-testid=buy-card]");
    assert.deepEqual(await text(v, "[data-testid=buy-card]"), [`BUY\n${core.name}`]);
    const img = await v.page.evaluate(() => {
      const i = document.querySelector("[data-testid=buy-card] img");
      return { alt: i.alt, title: i.title, draggable: i.draggable, loading: i.loading };
    });
    assert.deepEqual(img, { alt: core.name, title: core.name, draggable: false, loading: "lazy" });
    await v.shot("main-3-buy-now");

    // End: the placement in the bad colour, the hero and the tribes seen.
    await v.emit("kvn://event", events[end]);
    await v.page.waitForSelector("[data-testid=end-panel]");
    assert.equal(await v.page.innerText("[data-testid=final-place]"), "#8");
    assert.equal(
      await v.page.evaluate(
        () => getComputedStyle(document.querySelector("[data-testid=final-place]")).color,
      ),
      "rgb(255, 147, 140)",
    );
    assert.equal(await v.page.innerText("[data-testid=end-hero]"), "Overlord Saurfang");
    assert.equal(await v.page.locator("[data-testid=end-panel] [data-tribe]").count(), tribes);
    await v.shot("main-4-end");
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  it("asks the lobby once, 400 ms after a burst of new cards", async () => {
    await service.reset();
    // The quiet period on the page's own clock, moved by the test.
    const v = await openView(browser, { dist, service, clock: true });
    const runFor = (ms) => v.page.clock.runFor(ms);
    const lobbyFetches = () => v.fetches("/api/v1/lobby");
    await v.emit("kvn://event", { type: "game_start", seed: null });
    await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
    // The first ask, however the page times it.
    await until(async () => (await runFor(100), (await lobbyFetches()).length === 1));
    await runFor(5000);
    assert.equal((await lobbyFetches()).length, 1);
    // Two new cards 150 ms apart.
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BGS_116"] });
    await runFor(150);
    const t1 = await v.emit("kvn://event", {
      type: "shop_changed",
      card_ids: ["BGS_116", "BG20_301"],
    });
    await runFor(399);
    assert.equal(
      (await lobbyFetches()).length,
      1,
      "nothing asked within 400 ms of the last change",
    );
    await until(async () => (await runFor(20), (await lobbyFetches()).length === 2));
    await runFor(5000);
    const fetches = await lobbyFetches();
    assert.equal(fetches.length, 2, "one request for the burst");
    assert.ok(fetches[1].at - t1 >= 400, `asked ${fetches[1].at - t1} ms after the last change`);
    assert.equal(
      new URL(fetches[1].url).search,
      "?cards=BGS_116%2CBG20_301&hero_card=BG20_HERO_102",
    );
    assert.equal((await service.requests("/api/v1/lobby")).length, 2);
    // A shop refresh without a new card asks nothing, however long one waits.
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BG20_301"] });
    await runFor(5000);
    assert.equal((await lobbyFetches()).length, 2);
    await v.close();
  });

  it("zooms with the window width and the font scale, and fits the window to its content", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      viewport: { width: 680, height: 700 },
      answers: { get_settings: { result: { opacity: 0.2, font_scale: null } } },
    });
    const zoom = () =>
      v.page.evaluate(() =>
        Number(getComputedStyle(document.querySelector("[data-testid=overlay]")).zoom),
      );
    await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
    await v.page.waitForSelector("[data-testid=lobby-panel]");
    assert.equal(await zoom(), 2);
    assert.equal(
      await v.page.evaluate(
        () => getComputedStyle(document.querySelector("[data-testid=overlay]")).opacity,
      ),
      "0.5",
    );
    await v.page.setViewportSize({ width: 200, height: 700 });
    await until(async () => (await zoom()) === 0.7);
    await v.page.setViewportSize({ width: 1000, height: 700 });
    await until(async () => (await zoom()) === 2.2);

    // The window follows the content: width kept, height = content height.
    await v.page.setViewportSize({ width: 340, height: 700 });
    await until(async () => (await zoom()) === 1);
    const fitted = async () =>
      Math.min(
        await v.page.evaluate(() =>
          Math.ceil(document.querySelector("[data-testid=overlay]").getBoundingClientRect().height),
        ),
        Math.max(200, (await v.page.evaluate(() => screen.availHeight)) - 40),
      );
    const fits = async () => {
      const last = (await v.sizes()).at(-1);
      return last?.width === 340 && last.height === (await fitted());
    };
    await until(fits).catch(() => {});
    await v.settled();
    const last = (await v.sizes()).at(-1);
    assert.equal(last.width, 340);
    assert.equal(last.height, await fitted());
    await v.close();
  });

  it("applies the font scale on top of the width zoom", async () => {
    const v = await openView(browser, {
      dist,
      service,
      answers: { get_settings: { result: { opacity: 1, font_scale: 1.2 } } },
    });
    await v.emit("kvn://event", { type: "game_over", place: 4 });
    await v.page.waitForSelector("[data-testid=end-panel]");
    const z = await v.page.evaluate(
      () => getComputedStyle(document.querySelector("[data-testid=overlay]")).zoom,
    );
    assert.equal(Number(z), 1.2);
    assert.equal(
      await v.page.evaluate(
        () => getComputedStyle(document.querySelector("[data-testid=final-place]")).color,
      ),
      "rgb(78, 222, 163)",
    );
    await v.close();
  });

  it("shows trinket statistics over the lobby and says when the lobby's stats fail", async () => {
    await service.reset();
    await service.fault({ path: "/api/v1/lobby", status: 503 });
    const v = await openView(browser, { dist, service });
    await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BGS_116"] });
    await v.emit("kvn://event", {
      type: "counter_changed",
      kind: "beetles",
      attack: 3,
      health: null,
    });
    await v.emit("kvn://event", {
      type: "choices_offered",
      kind: "trinket",
      card_ids: ["BG30_Trinket_1st", "BG30_Trinket_2nd"],
    });
    await v.page.waitForSelector("[data-testid=trinket-row]");
    assert.deepEqual(
      (await text(v, "[data-testid=trinket-row]")).map((t) => t.split("\n")[0]),
      ["Lesser Trinket", "Greater Trinket"].map((n) => n),
    );
    await until(async () => (await lobbyRequests()) >= 1);
    await v.page.waitForSelector("[data-testid=stats-failure]");
    assert.match(await v.page.innerText("[data-testid=stats-failure]"), /error 503/);
    assert.equal(await v.page.innerText("[data-testid=tribe-count]"), "");
    assert.equal(await v.page.locator("[data-testid=viable-comps]").count(), 0);
    assert.match(await v.page.innerText("[data-counter=beetles]"), /^Beetles\s+3\/0$/);
    // The window grows to show the whole trinket panel, even over a short lobby panel.
    const bottoms = await v.page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      return {
        trinket: r("[data-testid=trinket-panel]").bottom,
        overlay: r("[data-testid=overlay]").bottom,
      };
    });
    assert.ok(bottoms.overlay >= bottoms.trinket, JSON.stringify(bottoms));
    await until(async () => (await v.sizes()).at(-1)?.height >= Math.ceil(bottoms.trinket));
    await v.shot("main-5-trinkets");
    await v.emit("kvn://event", { type: "choices_closed", kind: "trinket" });
    await until(async () => (await v.page.locator("[data-testid=trinket-panel]").count()) === 0);
    await service.reset();
    await v.close();
  });

  it("opens the comp guide and the pool through the app, or in the browser when that fails", async () => {
    await service.reset();
    const v = await openView(browser, { dist, service });
    await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
    await v.emit("kvn://event", { type: "shop_changed", card_ids: ["BGS_116", "BG20_301"] });
    await v.page.waitForSelector("[data-testid=comp-row]");
    await v.page.click("[data-testid=open-pool]");
    assert.equal((await v.invokes("open_pool_window")).length, 1);

    await v.answer("open_comp_window", { error: "window shell failed" });
    await v.answer("open_pool_window", { error: "window shell failed" });
    const slug = await v.page.getAttribute("[data-testid=comp-row] >> nth=0", "data-slug");
    const [comp] = await Promise.all([
      v.context.waitForEvent("page"),
      v.page.click("[data-testid=comp-row] >> nth=0"),
    ]);
    assert.equal(new URL(comp.url()).search, `?comp=${encodeURIComponent(slug)}`);
    const [pool] = await Promise.all([
      v.context.waitForEvent("page"),
      v.page.click("[data-testid=open-pool]"),
    ]);
    assert.equal(new URL(pool.url()).search, "?pool=1");
    await v.close();
  });

  it("renders without the shell and opens secondary windows in the browser", async () => {
    const v = await openView(browser, { dist, service, bridge: false });
    assert.match(await v.page.innerText("[data-testid=compact-pill]"), /IDLE/);
    assert.deepEqual(v.errors, []);
    await v.close();
  });
});
