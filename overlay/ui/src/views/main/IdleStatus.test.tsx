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
