// The comp guide window in chromium, following the app's announcements, with
// its guides from the stand-in web service.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openView, until, withBrowserAndService } from "./harness.mjs";

let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

const title = (v) => v.page.innerText("[data-testid=comp-title]");
const cards = (v, grid) =>
  v.page.$$eval(`[data-testid=grid-${grid}] [data-card]`, (els) =>
    els.map((e) => e.getAttribute("data-card")),
  );
const columns = (v) =>
  v.page.$eval(
    "[data-testid=grid-core]",
    (g) => window.getComputedStyle(g).gridTemplateColumns.split(" ").length,
  );

describe("comp guide", () => {
  it("shows the comp of its query, follows announcements and ignores the closing null", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      label: "comp",
      query: "?comp=demon-wrath-weaver",
      viewport: { width: 420, height: 720 },
    });
    await v.page.waitForSelector("[data-testid=grid-core]");
    assert.equal(await title(v), "Wrath Weaver Demons");
    assert.equal(await v.page.innerText("[data-testid=power-badge]"), "S");
    // Core cards by tier: the tier-1 cards in the service's order, then tier 2.
    assert.deepEqual(await cards(v, "core"), [
      "BGS_004",
      "BG21_029",
      "BGS_014",
      "BG21_006",
      "BGS_001",
    ]);
    assert.deepEqual(await cards(v, "addons"), ["YOD_026", "CS2_065", "BG24_009"]);
    assert.match(
      await v.page.innerText("[data-testid=tips]"),
      /COMMIT Turn 3 with a Weaver on board/,
    );
    assert.equal(await columns(v), 3);
    // Card pictures come from the card-art proxy and load.
    await v.page.waitForFunction(() =>
      [...document.querySelectorAll("[data-testid=grid-core] img")].every(
        (i) => i.complete && i.naturalWidth > 0,
      ),
    );
    await v.shot("comp-1-guide");

    await v.page.hover('[data-testid=grid-core] [data-card="BGS_014"]');
    await v.page.waitForSelector("[data-testid=zoom-layer]");
    assert.equal(await v.page.innerText("[data-testid=zoom-layer]"), "Imprisoner");
    await v.shot("comp-2-zoom");
    await v.page.mouse.move(1, 1);
    await v.page.waitForSelector("[data-testid=zoom-layer]", { state: "detached" });

    // A narrower window shows two cards per row.
    await v.page.setViewportSize({ width: 380, height: 720 });
    assert.equal(await columns(v), 2);

    await v.emit("kvn://active-comp", "murloc-handbuff");
    await v.page.waitForFunction(
      () => document.querySelector("[data-testid=comp-title]")?.textContent === "Murloc Handbuff",
    );
    // No tips and no add-ons: the statistics and the core cards only.
    assert.equal(await v.page.locator("[data-testid=tips]").count(), 0);
    assert.equal(await v.page.locator("[data-testid=grid-addons]").count(), 0);
    assert.equal(await v.page.innerText("[data-testid=power-badge]"), "C");

    await v.page.click("button[aria-label=Close]");
    assert.equal((await v.invokes("close_overlay_window")).length, 1);
    await v.emit("kvn://active-comp", null);
    await v.settled();
    assert.equal(await title(v), "Murloc Handbuff");
    const asked = (await service.requests()).filter((r) => r.path.startsWith("/api/v1/comps/"));
    assert.deepEqual(
      asked.map((r) => r.path),
      ["/api/v1/comps/demon-wrath-weaver", "/api/v1/comps/murloc-handbuff"],
    );
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  it("grows the card under the pointer in 150 ms with the theme's easing", async () => {
    await service.reset();
    const v = await openView(browser, {
      dist,
      service,
      label: "comp",
      query: "?comp=demon-wrath-weaver",
      viewport: { width: 420, height: 720 },
    });
    const img = '[data-testid=grid-core] [data-card="BGS_014"] img';
    await v.page.waitForSelector(img);
    // The page's animations stand still from here, so the transition the
    // pointer starts is still there however long the test takes to look.
    const animations = await v.context.newCDPSession(v.page);
    await animations.send("Animation.enable");
    await animations.send("Animation.setPlaybackRate", { playbackRate: 0 });
    await v.page.hover(img);
    // The hover starts a transition of `scale` (what Tailwind's scale-* sets)
    // alone, from the resting size to 1.05.
    const started = await v.page.waitForFunction((s) => {
      const running = document.querySelector(s).getAnimations();
      return (
        running.length > 0 &&
        running.map((a) => {
          const timing = a.effect.getComputedTiming();
          return {
            property: a.transitionProperty,
            delay: timing.delay,
            duration: timing.duration,
            easing: timing.easing,
            scale: a.effect.getKeyframes().map((k) => k.scale),
          };
        })
      );
    }, img);
    assert.deepEqual(await started.jsonValue(), [
      {
        property: "scale",
        delay: 0,
        duration: 150,
        easing: "cubic-bezier(0, 0, 0.2, 1)",
        scale: ["none", "1.05"],
      },
    ]);
    // Time runs again: the transition ends with the card grown.
    await animations.send("Animation.setPlaybackRate", { playbackRate: 1 });
    await v.page.waitForFunction((s) => {
      const el = document.querySelector(s);
      return el.getAnimations().length === 0 && getComputedStyle(el).scale === "1.05";
    }, img);
    await v.close();
  });

  it("waits for an announcement without a comp, and says why when the guide fails", async () => {
    await service.reset();
    await service.fault({ path: "/api/v1/comps/pirate-eliza", status: 503 });
    const v = await openView(browser, {
      dist,
      service,
      label: "comp",
      viewport: { width: 380, height: 600 },
    });
    await v.page.waitForSelector("[data-testid=comp-title]");
    assert.equal(await title(v), "Loading stats…");
    await v.emit("kvn://active-comp", "pirate-eliza");
    await v.page.waitForSelector("[data-testid=stats-failure]");
    assert.match(
      await v.page.innerText("[data-testid=stats-failure]"),
      /Stats service error 503\s+Retry/i,
    );
    assert.equal(await v.page.locator("[data-testid=comp-body]").count(), 0);
    await v.shot("comp-3-failed");

    // A slow guide replaced by a quicker one: the late answer is dropped. The
    // slow guide's request waits until the quicker guide is shown.
    const slow = "/api/v1/comps/magnetic-mechs";
    let answerSlow;
    const slowHeld = new Promise((r) => (answerSlow = r));
    await v.page.route(
      (url) => url.pathname === slow,
      (route) => slowHeld.then(() => route.continue()),
    );
    await v.emit("kvn://active-comp", "magnetic-mechs");
    await until(async () => (await v.fetches(slow)).length === 1);
    await v.emit("kvn://active-comp", "beast-dragon");
    await v.page.waitForFunction(
      () => document.querySelector("[data-testid=comp-title]")?.textContent === "Whelps and Wolves",
    );
    answerSlow();
    // The slow answer has come in, and changed nothing.
    await v.page.waitForFunction(() =>
      performance
        .getEntriesByType("resource")
        .some((e) => e.name.includes("/api/v1/comps/magnetic-mechs") && e.responseEnd > 0),
    );
    await v.settled();
    assert.equal(await title(v), "Whelps and Wolves");
    // A card without a tier comes first; the unknown power level shows "?".
    assert.equal((await cards(v, "core"))[0], "EX1_162");
    assert.equal(await v.page.innerText("[data-testid=power-badge]"), "?");
    assert.equal(await v.page.innerText("[data-testid=comp-avg]"), "—");
    await v.close();
  });
});
