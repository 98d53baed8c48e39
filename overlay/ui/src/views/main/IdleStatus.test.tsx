import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeBridge, commands, installBridge } from "../../sync/testDoubles";
import { IdleStatus, LOG_STATUS_POLL_MS } from "./IdleStatus";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installBridge("main", {});
});

afterEach(() => {
  fake.remove();
  vi.useRealTimers();
});

const wait = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};
const settle = () => wait(0);
const line = () => screen.getByTestId("idle-status-text").textContent;

describe("IdleStatus", () => {
  it("says why nothing is followed, one line per state", async () => {
    const cases: [unknown, string, boolean][] = [
      [{ state: "not_found", detail: "", folder: "" }, "Game not found", false],
      [{ state: "logging_off", detail: "log_config", folder: "" }, "Game logging is off", true],
      [{ state: "logging_off", detail: "size_cap", folder: "" }, "Game log size is capped", true],
      [{ state: "waiting", detail: "", folder: "" }, "Waiting for the game", false],
      [
        { state: "following", detail: "", folder: "/h/Logs/Hearthstone_2025_01_01_10_00_00" },
        "Following Hearthstone_2025_01_01_10_00_00",
        false,
      ],
    ];
    for (const [answer, text, action] of cases) {
      fake.answers.set("get_log_status", () => answer);
      const view = render(<IdleStatus />);
      await settle();
      expect(line()).toBe(text);
      expect(screen.queryByTestId("enable-logging") !== null).toBe(action);
      expect(screen.queryByTestId("choose-game-folder") !== null).toBe(text === "Game not found");
      view.unmount();
    }
  });

  it("asks again while idle and shows nothing for an answer it does not know", async () => {
    let state = "not_found";
    fake.answers.set("get_log_status", () => ({ state }));
    render(<IdleStatus />);
    await settle();
    expect(line()).toBe("Game not found");
    state = "waiting";
    await wait(LOG_STATUS_POLL_MS);
    expect(line()).toBe("Waiting for the game");
    expect(commands(fake, "get_log_status").length).toBe(2);
    state = "something else";
    await wait(LOG_STATUS_POLL_MS);
    expect(screen.queryByTestId("idle-status")).toBeNull();
  });

  it("a game not found: where it was looked for, and a button that opens the folder chooser", async () => {
    let state = "not_found";
    fake.answers.set("get_log_status", () => ({ state, looked: "~/.wine, ~/Games/*" }));
    fake.answers.set("choose_game_folder", () => {
      state = "waiting";
      return { game_folder: "/games/hs", status: { state: "waiting" } };
    });
    render(<IdleStatus />);
    await settle();
    expect(line()).toBe("Game not found");
    const hint = screen.getByTestId("idle-status-hint").textContent ?? "";
    expect(hint).toContain("Looked in ~/.wine, ~/Games/*.");
    expect(hint).toContain("Game folder");
    expect(hint).toContain("KVN_LOGS_DIR");
    fireEvent.click(screen.getByTestId("choose-game-folder"));
    await settle();
    expect(commands(fake, "choose_game_folder").length).toBe(1);
    expect(line()).toBe("Waiting for the game");
    expect(screen.queryByTestId("choose-game-folder")).toBeNull();
    expect(screen.queryByTestId("idle-status-hint")).toBeNull();
  });

  it("a folder the application refuses: its reason, and the button stays", async () => {
    fake.answers.set("get_log_status", () => ({ state: "not_found", looked: "~/.wine" }));
    fake.answers.set("choose_game_folder", () =>
      Promise.reject(new Error("no Hearthstone in /home/me/Documents")),
    );
    render(<IdleStatus />);
    await settle();
    fireEvent.click(screen.getByTestId("choose-game-folder"));
    await settle();
    expect(screen.getByTestId("enable-logging-result").textContent).toBe(
      "Could not use that folder: no Hearthstone in /home/me/Documents",
    );
    expect(line()).toBe("Game not found");
    expect(screen.getByTestId("choose-game-folder")).not.toBeNull();
  });

  it("a cancelled chooser changes nothing", async () => {
    fake.answers.set("get_log_status", () => ({ state: "not_found" }));
    fake.answers.set("choose_game_folder", () => null);
    render(<IdleStatus />);
    await settle();
    fireEvent.click(screen.getByTestId("choose-game-folder"));
    await settle();
    expect(line()).toBe("Game not found");
    expect(screen.queryByTestId("enable-logging-result")).toBeNull();
    expect(screen.getByTestId("idle-status-hint").textContent).not.toContain("Looked in");
  });

  it("runs the fix through the command and reports its result", async () => {
    fake.answers.set("get_log_status", () => ({ state: "logging_off", detail: "log_config" }));
    fake.answers.set("enable_logging", () => ({ changed: true, status: { state: "waiting" } }));
    render(<IdleStatus />);
    await settle();
    fireEvent.click(screen.getByTestId("enable-logging"));
    await settle();
    expect(commands(fake, "enable_logging").length).toBe(1);
    expect(screen.getByTestId("enable-logging-result").textContent).toBe(
      "Logging enabled — restart Hearthstone",
    );
    expect(line()).toBe("Waiting for the game");
    expect(screen.queryByTestId("enable-logging")).toBeNull();
  });

  it("shows the command's failure text and keeps the action", async () => {
    fake.answers.set("get_log_status", () => ({ state: "logging_off", detail: "log_config" }));
    fake.answers.set("enable_logging", () =>
      Promise.reject(new Error("cannot fix /x/log.config: read-only")),
    );
    render(<IdleStatus />);
    await settle();
    fireEvent.click(screen.getByTestId("enable-logging"));
    await settle();
    const result = screen.getByTestId("enable-logging-result");
    expect(result.textContent).toBe(
      "Could not enable logging: cannot fix /x/log.config: read-only",
    );
    expect(result.dataset.ok).toBe("false");
    expect(screen.getByTestId("enable-logging")).not.toBeNull();
  });

  it("renders nothing without the shell", async () => {
    fake.remove();
    render(<IdleStatus />);
    await settle();
    expect(screen.queryByTestId("idle-status")).toBeNull();
  });
});
