import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../../sync/useSyncController";
import {
  deferred,
  installBridge,
  installService,
  type FakeBridge,
  type FakeService,
} from "../../sync/testDoubles";
import { SettingsPage } from "./SettingsPage";

let bridge: FakeBridge;
let svc: FakeService;
beforeEach(() => {
  bridge = installBridge("main");
  svc = installService();
  svc.routes.set("/api/v1/token", { ok: true });
});
afterEach(() => {
  bridge.remove();
  vi.unstubAllGlobals();
});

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

describe("token check", () => {
  // No push has worked with the new token yet.
  const submitted = async (value: string) => {
    const { field, hint } = page(sync({ lastSyncOk: false }));
    fireEvent.input(field, { target: { value } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(svc.requests).toContain("/api/v1/token"));
    return { field, hint };
  };

  it("a token the service does not know is not kept, and says so", async () => {
    svc.routes.set("/api/v1/token", 401);
    const { field, hint } = await submitted("not-a-real-token");
    await waitFor(() => expect(hint()).toBe("token not accepted"));
    expect(tokenCalls()).toEqual([]);
    expect(field.value).toBe("not-a-real-token");
    expect(field.getAttribute("aria-invalid")).toBe("true");
  });

  it.each([
    ["the service cannot be reached", new TypeError("Failed to fetch")],
    ["an older service without the check", 404],
    ["a failing service", 503],
  ])("%s: kept, marked not checked until a push works", async (_, answer) => {
    svc.routes.set("/api/v1/token", answer);
    const { field } = await submitted("fresh");
    await waitFor(() => expect(field.value).toBe(""));
    expect(tokenCalls()).toEqual([["set_overlay_token", { token: "fresh", checked: false }]]);
    expect(screen.getByTestId("token-not-checked").textContent).toBe("not checked");
  });

  it("asks the service once with the token, and waits for it before keeping anything", async () => {
    const answer = deferred<unknown>();
    svc.routes.set("/api/v1/token", answer.promise);
    const { field, hint } = page();
    fireEvent.input(field, { target: { value: "good" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(hint()).toBe("Checking the token…"));
    fireEvent.keyDown(field, { key: "Enter" }); // no second check while one runs
    expect(tokenCalls()).toEqual([]);
    answer.resolve({ ok: true });
    await waitFor(() => expect(field.value).toBe(""));
    expect(svc.requests.filter((r) => r.startsWith("/api/v1/token"))).toHaveLength(1);
    expect(tokenCalls()).toEqual([["set_overlay_token", { token: "good" }]]);
    expect(screen.queryByTestId("token-not-checked")).toBeNull();
  });

  it("shows the mark of a token kept unchecked before, while no push has worked", async () => {
    bridge.answers.set("get_sync_config", () => ({ token: "t", enabled: true, checked: false }));
    const view = render(
      <SettingsPage
        appearance={{ opacity: 1, fontScale: 1 }}
        setAppearance={vi.fn()}
        sync={sync({ lastSyncOk: false })}
        onBack={() => {}}
      />,
    );
    await waitFor(() => expect(screen.getByTestId("token-not-checked")).not.toBeNull());
    view.rerender(
      <SettingsPage
        appearance={{ opacity: 1, fontScale: 1 }}
        setAppearance={vi.fn()}
        sync={sync({ lastSyncOk: true })}
        onBack={() => {}}
      />,
    );
    expect(screen.queryByTestId("token-not-checked")).toBeNull();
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
    // (the entries read the settings and the sync configuration when they appear)
    const reads = ["get_settings", "get_sync_config"];
    expect(bridge.invokes.map(([c]) => c).filter((c) => !reads.includes(c))).toEqual([
      "open_account",
      "open_live_lobby",
      "reset_frame",
    ]);
  });

  it("has the game folder entry, which opens the application's folder chooser", async () => {
    bridge.answers.set("get_settings", () => ({ game_folder: "/games/Hearthstone" }));
    page();
    await waitFor(() =>
      expect(screen.getByTestId("game-folder-path").textContent).toBe("/games/Hearthstone"),
    );
    expect(screen.getByTestId("game-folder").textContent).toContain("Game folder");
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() =>
      expect(bridge.invokes.filter(([c]) => c === "choose_game_folder").length).toBe(1),
    );
  });

  it("shows the shortcut of the platform", () => {
    const spy = vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    page();
    expect(screen.getByTestId("hotkey").textContent).toBe("⌘⇧B");
    spy.mockRestore();
  });
});
