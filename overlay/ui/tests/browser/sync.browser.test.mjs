// Lobby sync and match reporting in chromium: the main overlay, a fake shell
// bridge and the stand-in web service, replaying a real game that reaches its end.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { corpusEvents, openView, until, withBrowserAndService } from "./harness.mjs";

const GAME = "bg-2021-12-01_37ba6378b1";
const HERO = "BG20_HERO_102";
const COMP = "demon-wrath-weaver";
let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const pushes = () => service.writes("/api/v1/lobby/state");
const reports = () => service.writes("/api/v1/matches");
const count = (f) => async (n) => (await f()).length === n;

function seenCards(events) {
  const seen = [];
  for (const e of events) {
    if (e.type === "game_start") seen.length = 0;
    if (e.type === "shop_changed")
      for (const id of e.card_ids) if (!seen.includes(id)) seen.push(id);
  }
  return seen;
}

// Emits game events one task each, 5 ms apart on the page's clock, which stands
// still meanwhile: a quick stretch of the log, however slow the machine is.
async function emitBurst(v, events) {
  await v.page.clock.pauseAt((await v.page.evaluate(() => Date.now())) + 1000);
  for (const e of events) {
    await v.emit("kvn://event", e);
    await v.page.clock.runFor(5);
  }
  await v.page.clock.resume();
}

const statusText = (v) => v.page.innerText("[data-testid=sync-status]");

// What the page has sent to the service so far, once every timer it set has
// had ten times the push delay on the page's clock to fire.
async function sentAfterAWhile(v) {
  await v.page.clock.runFor(5000);
  await v.settled();
  return {
    pushes: (await v.fetches("/api/v1/lobby/state")).length,
    reports: (await v.fetches("/api/v1/matches")).length,
  };
}

describe("lobby sync and match report", () => {
  it("pushes the lobby after each burst of changes and reports the game once, even when replayed after a reload", async () => {
    await service.reset();
    const events = corpusEvents(GAME);
    const at = (type) => events.findIndex((e) => e.type === type);
    const seed = events[0].seed;
    assert.equal(typeof seed, "number");
    const v = await openView(browser, {
      dist,
      service,
      answers: { get_sync_config: { result: { token: "tok-1", enabled: true } } },
      clock: "running",
    });

    // The start of the game: one push with nothing seen and no hero yet.
    await v.emit("kvn://event", events[0]);
    await until(() => count(pushes)(1));
    const [first] = await pushes();
    assert.equal(first.authorization, "Bearer tok-1");
    assert.equal(first.content_type, "application/json");
    assert.equal(first.raw, '{"cards":[],"hero_card":"","anomaly_dbf":null}');

    // The hero offer changes nothing the push follows.
    await v.emit("kvn://event", events[at("heroes_offered")]);
    assert.equal((await sentAfterAWhile(v)).pushes, 1);
    assert.equal((await pushes()).length, 1);

    await v.emit("kvn://event", events[at("hero_picked")]);
    await until(() => count(pushes)(2));
    assert.deepEqual((await pushes())[1].body, { cards: [], hero_card: HERO, anomaly_dbf: null });

    // The comp chosen in the lobby goes with the report.
    await v.emit("kvn://active-comp", COMP);

    // The shops of the whole game in a quick burst: one push with every card seen.
    const end = at("game_over");
    await emitBurst(v, events.slice(at("hero_picked") + 1, end));
    await until(() => count(pushes)(3));
    assert.equal((await sentAfterAWhile(v)).pushes, 3);
    const all = await pushes();
    assert.equal(all.length, 3);
    const seen = seenCards(events);
    assert.deepEqual(all[2].body, { cards: seen, hero_card: HERO, anomaly_dbf: null });

    await v.emit("kvn://event", events[end]);
    await until(() => count(reports)(1));
    const [report] = await reports();
    assert.equal(report.authorization, "Bearer tok-1");
    assert.equal(
      report.raw,
      JSON.stringify({
        placement: events[end].place,
        game_mode: "solo",
        hero_card: HERO,
        comp_slug: COMP,
        anomaly_dbf: null,
        cards: seen,
        game_key: String(seed),
      }),
    );
    assert.equal(
      (await sentAfterAWhile(v)).pushes,
      3,
      "nothing is pushed once the match has ended",
    );
    assert.equal((await pushes()).length, 3);
    assert.deepEqual(v.errors, []);

    // A reload, then the log read again from its start: the game is not reported again.
    await v.page.reload();
    await v.page.waitForSelector("[data-testid=compact-pill]");
    await emitBurst(v, events);
    await v.page.waitForSelector("[data-testid=end-panel]");
    assert.equal((await sentAfterAWhile(v)).reports, 0, "the game is not reported again");
    assert.equal((await reports()).length, 1);
    const stored = await v.page.evaluate(() => window.localStorage.getItem("kvn.reported-games"));
    assert.deepEqual(JSON.parse(stored), [`seed:${seed}`]);
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  it("shows Reconnect needed after a 401 and clears it on a new kvn://connected", async () => {
    await service.reset();
    await service.fault({ path: "/api/v1/lobby/state", status: 401 });
    const v = await openView(browser, {
      dist,
      service,
      answers: { get_sync_config: { result: { token: "old", enabled: true } } },
    });
    await v.emit("kvn://event", { type: "game_start", seed: null });
    await v.emit("kvn://event", { type: "hero_picked", card_id: HERO });
    await until(() => count(pushes)(1));
    await v.page.click("button[aria-label=Settings]");
    await until(async () => (await statusText(v)) === "Reconnect needed");
    assert.equal(
      await v.page.evaluate(
        () => window.getComputedStyle(document.querySelector("[data-testid=sync-status]")).color,
      ),
      "rgb(255, 147, 140)",
    );
    await v.shot("settings-1-reconnect");

    // A new token stored by the app: the status clears, and the next push uses it.
    await service.reset();
    await v.answer("get_sync_config", { result: { token: "new", enabled: true } });
    await v.emit("kvn://connected", null);
    await until(async () => (await statusText(v)) !== "Reconnect needed");
    await until(async () => (await statusText(v)) === "Syncing…");
    const [push] = await pushes();
    assert.equal(push.authorization, "Bearer new");
    await v.shot("settings-2-syncing");
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  it("sends nothing while the sync is off and starts pushing when it is switched on", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      answers: { get_sync_config: { result: { token: "tok-2", enabled: false } } },
      clock: "running",
    });
    await v.emit("kvn://event", { type: "game_start", seed: 1 });
    await v.emit("kvn://event", { type: "hero_picked", card_id: HERO });
    await v.emit("kvn://event", { type: "game_over", place: 2 });
    await v.emit("kvn://event", { type: "game_start", seed: 2 });
    await v.emit("kvn://event", { type: "hero_picked", card_id: HERO });
    await v.page.click("button[aria-label=Settings]");
    assert.deepEqual(await sentAfterAWhile(v), { pushes: 0, reports: 0 });
    assert.deepEqual([(await pushes()).length, (await reports()).length], [0, 0]);
    assert.equal(await statusText(v), "Connected");

    await v.page.click("[role=switch]");
    assert.deepEqual(
      (await v.invokes("set_sync_enabled")).map((i) => i.args),
      [{ enabled: true }],
    );
    await until(() => count(pushes)(1));
    assert.equal(await v.page.getAttribute("[role=switch]", "aria-checked"), "true");
    await until(async () => (await statusText(v)) === "Syncing…");
    await v.close();
  });
});
