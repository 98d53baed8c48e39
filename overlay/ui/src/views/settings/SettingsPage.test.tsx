import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../../sync/useSyncController";
import { installBridge, type FakeBridge } from "../../sync/testDoubles";
import { SettingsPage } from "./SettingsPage";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge("main");
});
afterEach(() => bridge.remove());

function sync(over: Partial<SyncStatus> = {}): SyncStatus {
  return {
    enabled: true,
    connected: true,
    needsReconnect: false,
    lastSyncOk: true,
    setEnabled: vi.fn(),
    reportMatch: vi.fn(),
    ...over,
  };
}

function page(s = sync(), setAppearance = vi.fn()) {
  render(
    <SettingsPage
      appearance={{ opacity: 1, fontScale: 1 }}
      setAppearance={setAppearance}
      sync={s}
      onBack={() => {}}
    />,
  );
  return {
    field: screen.getByLabelText("Paste token") as HTMLInputElement,
    connect: screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement,
    hint: () => screen.getByTestId("token-hint").textContent,
  };
}

const tokenCalls = () => bridge.invokes.filter(([c]) => c === "set_overlay_token");

describe("token entry", () => {
  it("does nothing for a token of only blanks", async () => {
    const { field, connect } = page();
    fireEvent.input(field, { target: { value: "   " } });
    expect(connect.disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(connect);
    await act(() => Promise.resolve());
    expect(tokenCalls()).toEqual([]);
  });

  it("sends the token trimmed, empties the field and switches the sync on", async () => {
    const s = sync({ enabled: false });
    const { field } = page(s);
    fireEvent.input(field, { target: { value: "  abc.def  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(field.value).toBe(""));
    expect(tokenCalls()).toEqual([["set_overlay_token", { token: "abc.def" }]]);
    expect(s.setEnabled).toHaveBeenCalledWith(true);
  });

  it("shows the refusal until the text is edited, keeping the text", async () => {
    bridge.answers.set("set_overlay_token", () => {
      throw new Error("empty token");
    });
    const s = sync();
    const { field, connect, hint } = page(s);
    fireEvent.input(field, { target: { value: "bad" } });
    fireEvent.click(connect);
    await waitFor(() => expect(hint()).toBe("Invalid token"));
    expect(field.value).toBe("bad");
    expect([
      field.getAttribute("aria-invalid"),
      field.classList.contains("border-[#f43f5e]"),
    ]).toEqual(["true", true]);
    expect(s.setEnabled).not.toHaveBeenCalled();

    fireEvent.input(field, { target: { value: "bad2" } });
    expect(hint()).toBe("From your account page — if the connect link didn't open the app.");
    expect([
      field.getAttribute("aria-invalid"),
      field.classList.contains("border-[#f43f5e]"),
    ]).toEqual(["false", false]);
  });
});

describe("settings page", () => {
  it.each([
    [{ needsReconnect: true }, "Reconnect needed"],
    [{}, "Syncing…"],
    [{ lastSyncOk: false }, "Connected"],
    [{ connected: false }, "Not connected"],
  ])("status %j reads %s", (over, text) => {
    page(sync(over));
    expect(screen.getByTestId("sync-status").textContent).toBe(text);
  });

  it("sends every slider step with both values", () => {
    const setAppearance = vi.fn();
    page(sync(), setAppearance);
    const slider = screen.getByLabelText("Opacity") as HTMLInputElement;
    for (let v = 95; v >= 50; v -= 5)
      fireEvent.input(slider, { target: { value: String(v / 100) } });
    expect(setAppearance).toHaveBeenCalledTimes(10);
    expect(setAppearance.mock.calls.at(-1)).toEqual([{ opacity: 0.5, fontScale: 1 }]);
  });

  it("switches the sync and invokes the account commands", () => {
    const s = sync({ enabled: false });
    page(s);
    const sw = screen.getByRole("switch", { name: "Push live state to website" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(s.setEnabled).toHaveBeenCalledWith(true);
    for (const name of ["Connect account", "Open live lobby", "Reset window position"]) {
      fireEvent.click(screen.getByRole("button", { name }));
    }
    // (the service entry reads the settings when it appears)
    expect(bridge.invokes.map(([c]) => c).filter((c) => c !== "get_settings")).toEqual([
      "open_account",
      "open_live_lobby",
      "reset_frame",
    ]);
  });

  it("shows the shortcut of the platform", () => {
    const spy = vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    page();
    expect(screen.getByTestId("hotkey").textContent).toBe("⌘⇧B");
    spy.mockRestore();
  });
});
