// The settings page in chromium: sliders, shortcut, buttons and token entry.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openView, withBrowserAndService } from "./harness.mjs";

let browser, dist, service;

withBrowserAndService((shared) => ({ browser, dist, service } = shared));

async function settingsPage(answers = {}) {
  const v = await openView(browser, { dist, service, answers });
  await v.emit("kvn://event", { type: "hero_picked", card_id: "BG20_HERO_102" });
  await v.page.click("button[aria-label=Settings]");
  await v.page.waitForSelector("[data-testid=settings-page]");
  return v;
}

describe("settings page", () => {
  it("sends one set_settings per slider step and applies it at once", async () => {
    const v = await settingsPage();
    const slider = v.page.getByLabel("Opacity", { exact: true });
    await slider.focus();
    for (let i = 0; i < 12; i++) await slider.press("ArrowLeft");
    const calls = (await v.invokes("set_settings")).map((i) => i.args);
    assert.equal(calls.length, 10);
    assert.deepEqual(calls.at(-1), { opacity: 0.5, fontScale: 1 });
    for (const c of calls) assert.deepEqual(Object.keys(c).sort(), ["fontScale", "opacity"]);
    assert.match(await v.page.innerText("[data-testid=settings-page]"), /Opacity\s*50%/);
    assert.equal(
      await v.page.$eval("[data-testid=overlay]", (e) => window.getComputedStyle(e).opacity),
      "0.5",
    );
    assert.equal(await v.page.innerText("[data-testid=hotkey]"), "Ctrl+Shift+B");
    await v.close();
  });

  it("refuses a token with an error until edited, and connects a good one", async () => {
    const v = await settingsPage({
      get_sync_config: { result: { token: null, enabled: false } },
      set_overlay_token: { error: "empty token" },
    });
    assert.equal(await v.page.innerText("[data-testid=sync-status]"), "Not connected");
    const field = v.page.getByLabel("Paste token");
    const connect = v.page.getByRole("button", { name: "Connect", exact: true });
    await field.fill("   ");
    assert.equal(await connect.isDisabled(), true);
    await field.press("Enter");
    assert.equal((await v.invokes("set_overlay_token")).length, 0);

    await field.fill("  rejected  ");
    await connect.click();
    await v.page.waitForFunction(
      () => document.querySelector("[data-testid=token-hint]")?.textContent === "Invalid token",
    );
    assert.deepEqual(
      (await v.invokes("set_overlay_token")).map((i) => i.args),
      [{ token: "rejected" }],
    );
    assert.equal(
      await field.evaluate((e) => window.getComputedStyle(e).borderTopColor),
      "rgb(244, 63, 94)",
    );
    assert.equal(await field.inputValue(), "  rejected  ");
    await v.shot("settings-3-invalid-token");
    await field.press("x");
    assert.notEqual(await v.page.innerText("[data-testid=token-hint]"), "Invalid token");

    await v.answer("set_overlay_token", { result: null });
    await v.answer("get_sync_config", { result: { token: "good", enabled: true } });
    await field.fill("good");
    await field.press("Enter");
    await v.page.waitForFunction(
      () => document.querySelector("input[aria-label='Paste token']").value === "",
    );
    assert.deepEqual(
      (await v.invokes("set_sync_enabled")).map((i) => i.args),
      [{ enabled: true }],
    );
    // The app announces the stored token; the status follows.
    await v.emit("kvn://connected", null);
    await v.page.waitForFunction(
      () => document.querySelector("[data-testid=sync-status]")?.textContent !== "Not connected",
    );
    // The token is never shown back.
    assert.ok(!(await v.page.innerText("body")).includes("good"));
    await v.shot("settings-4-connected");
    await v.close();
  });
});
