import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge, type FakeBridge } from "../../sync/testDoubles";
import { OverlayHeader } from "../main/OverlayHeader";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge("main");
});
afterEach(() => bridge.remove());

describe("the overlay header's history button", () => {
  it("opens the history window through the core", async () => {
    const none = () => {};
    render(
      <OverlayHeader
        state="Lobby"
        actions={{ onCompact: none, onSettings: none, onReload: none, onQuit: none }}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    await Promise.resolve();
    expect(bridge.invokes.map(([c]) => c)).toEqual(["open_history_window"]);
  });
});
