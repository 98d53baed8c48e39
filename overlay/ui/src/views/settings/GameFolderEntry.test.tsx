import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge, type FakeBridge } from "../../sync/testDoubles";
import { GameFolderEntry, gameFolderText } from "./GameFolderEntry";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge("main");
});
afterEach(() => bridge.remove());

const shown = () => screen.getByTestId("game-folder-path").textContent;
const hint = () => screen.getByTestId("game-folder-hint").textContent;
const calls = (c: string) => bridge.invokes.filter(([name]) => name === c);

describe("game folder entry", () => {
  it("shows the stored folder, or that the game is found by itself", async () => {
    bridge.answers.set("get_settings", () => ({ game_folder: "/games/hs" }));
    const view = render(<GameFolderEntry />);
    await waitFor(() => expect(shown()).toBe("/games/hs"));
    view.unmount();
    bridge.answers.set("get_settings", () => ({}));
    render(<GameFolderEntry />);
    await waitFor(() => expect(shown()).toBe(gameFolderText.found));
    expect(screen.queryByRole("button", { name: gameFolderText.clear })).toBeNull();
  });

  it("chooses through the application's folder chooser; a cancel changes nothing", async () => {
    let answer: unknown = { game_folder: "/picked", status: { state: "waiting" } };
    bridge.answers.set("choose_game_folder", () => answer);
    render(<GameFolderEntry />);
    fireEvent.click(screen.getByRole("button", { name: gameFolderText.choose }));
    await waitFor(() => expect(shown()).toBe("/picked"));
    answer = null;
    fireEvent.click(screen.getByRole("button", { name: gameFolderText.choose }));
    await waitFor(() => expect(calls("choose_game_folder").length).toBe(2));
    expect(shown()).toBe("/picked");
  });

  it("clears the folder, and says so when the application refuses", async () => {
    bridge.answers.set("get_settings", () => ({ game_folder: "/games/hs" }));
    bridge.answers.set("set_game_folder", () => ({ game_folder: null }));
    render(<GameFolderEntry />);
    await waitFor(() => expect(shown()).toBe("/games/hs"));
    fireEvent.click(screen.getByRole("button", { name: gameFolderText.clear }));
    await waitFor(() => expect(shown()).toBe(gameFolderText.found));
    expect(calls("set_game_folder")).toEqual([["set_game_folder", { path: null }]]);

    bridge.answers.set("choose_game_folder", () => {
      throw new Error("no Hearthstone in /home/me/Documents");
    });
    fireEvent.click(screen.getByRole("button", { name: gameFolderText.choose }));
    await waitFor(() =>
      expect(hint()).toBe(`${gameFolderText.failed}: no Hearthstone in /home/me/Documents`),
    );
    expect(shown()).toBe(gameFolderText.found);
  });
});
