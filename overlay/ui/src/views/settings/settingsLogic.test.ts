import { describe, expect, it } from "vitest";
import { hotkeyText, percentText, syncStatusLine } from "./settingsLogic";

describe("syncStatusLine", () => {
  const f = (
    enabled: boolean,
    connected: boolean,
    needsReconnect: boolean,
    lastSyncOk: boolean,
  ) => ({ enabled, connected, needsReconnect, lastSyncOk });
  it.each([
    [f(true, true, true, true), "syncReconnect", "bad"],
    [f(true, true, false, true), "syncLive", "good"],
    [f(true, true, false, false), "syncConnected", "main"],
    [f(false, true, false, true), "syncConnected", "main"],
    [f(true, false, false, true), "syncDisconnected", "dim"],
  ])("%j reads %s", (flags, key, tone) => {
    expect(syncStatusLine(flags)).toEqual({ key, tone });
  });
});

it.each([
  ["MacIntel", "⌘⇧B"],
  ["Linux x86_64", "Ctrl+Shift+B"],
  ["Win32", "Ctrl+Shift+B"],
  ["", "Ctrl+Shift+B"],
])("hotkey on %j is %s", (platform, text) => {
  expect(hotkeyText(platform)).toBe(text);
});

it.each([
  [0.5, "50%"],
  [0.95, "95%"],
  [1.15, "115%"],
  [1.3, "130%"],
])("slider value %d shows %s", (v, text) => {
  expect(percentText(v)).toBe(text);
});
