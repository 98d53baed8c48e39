import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type FakeBridge } from "../sync/testDoubles";
import { HeroPickPanel } from "../views/main/HeroPickPanel";
import { OwnMinGamesEntry } from "../views/settings/OwnMinGamesEntry";
import { DEFAULT_OWN_MIN_GAMES, readOwnMinGames } from "./ownMinGames";

let bridge: FakeBridge;
let saved: number | undefined;
beforeEach(() => {
  vi.useFakeTimers();
  saved = undefined;
  bridge = installBridge("main");
  bridge.answers.set("get_settings", () => (saved === undefined ? {} : { own_min_games: saved }));
  bridge.answers.set("set_own_min_games", (args) => {
    saved = args!.games as number;
    bridge.emit("kvn://own-min-games", saved);
    return null;
  });
  bridge.answers.set("get_hero_records", (args) =>
    (args!.heroes as string[]).map((id) => (id === "H1" ? { games: 4, average: 3.5 } : null)),
  );
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});
const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const hero = (card_id: string) => ({
  card_id,
  name: `Hero ${card_id}`,
  stats: { avg_placement: 4, top1_rate: 0.1, top4_rate: 0.5 },
  best_comps: [],
});

describe("the own-records minimum", () => {
  it.each([
    [{}, DEFAULT_OWN_MIN_GAMES],
    [null, DEFAULT_OWN_MIN_GAMES],
    [{ own_min_games: 5 }, 5],
    [{ own_min_games: 1 }, 1],
    [{ own_min_games: 0 }, DEFAULT_OWN_MIN_GAMES],
    [{ own_min_games: 101 }, DEFAULT_OWN_MIN_GAMES],
    [{ own_min_games: 2.5 }, DEFAULT_OWN_MIN_GAMES],
    [{ own_min_games: "5" }, DEFAULT_OWN_MIN_GAMES],
  ])("reads %j as %d", (settings, games) => {
    expect(readOwnMinGames(settings)).toBe(games);
  });

  it("is 3 by default, and the player's choice decides when their own record is few games", async () => {
    render(<HeroPickPanel heroes={[hero("H1")]} layout="column" />);
    await flush();
    const own = () => screen.getByTestId("hero-own");
    expect(own().textContent).toBe("You 3.5 · 4 games");
    expect(own().style.color).not.toBe("");

    // Raised in the settings page (another window, the same core): told at once.
    await act(async () => bridge.emit("kvn://own-min-games", 5));
    expect(own().textContent).toBe("You · few games · 4");
    expect(own().style.color).toBe("");
  });

  it("is read from the settings when a window opens", async () => {
    saved = 10;
    render(<HeroPickPanel heroes={[hero("H1")]} layout="row" />);
    await flush();
    expect(screen.getByTestId("hero-own").textContent).toBe("You · few games · 4");
  });

  it("is stepped in the settings page within 1 to 100 and saved", async () => {
    render(<OwnMinGamesEntry />);
    await flush();
    const value = () => screen.getByTestId("own-min-games-value").textContent;
    expect(value()).toBe("3 games");
    await act(async () => {
      fireEvent.click(screen.getByLabelText("More"));
    });
    await flush();
    expect(saved).toBe(4);
    expect(value()).toBe("4 games");
    for (let i = 0; i < 4; i++) {
      await act(async () => {
        fireEvent.click(screen.getByLabelText("Fewer"));
      });
      await flush();
    }
    expect(value()).toBe("1 game");
    expect((screen.getByLabelText("Fewer") as HTMLButtonElement).disabled).toBe(true);
    saved = 100;
    await act(async () => bridge.emit("kvn://own-min-games", 100));
    expect((screen.getByLabelText("More") as HTMLButtonElement).disabled).toBe(true);
    expect(
      bridge.invokes.filter(([c]) => c === "set_own_min_games").map(([, a]) => a!.games),
    ).toEqual([4, 3, 2, 1]);
  });
});
