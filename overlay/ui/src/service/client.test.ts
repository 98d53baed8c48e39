import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cachedCardStats,
  cardArtProxyUrl,
  cardImageUrl,
  clearCardStatsCache,
  fetchCardStats,
  fetchComp,
  fetchHeroPicks,
  fetchLobby,
  fetchTrinketPicks,
  origArtUrl,
  postLobbyState,
  postMatch,
  renderImageUrl,
  TokenRejectedError,
} from "./client";

const BASE = "https://korvane.example";

let fetchMock: ReturnType<typeof vi.fn>;
let status = 200;
let body: string = "{}";

beforeEach(() => {
  status = 200;
  body = "{}";
  fetchMock = vi.fn(async () => new Response(status === 204 ? null : body, { status }));
  vi.stubGlobal("fetch", fetchMock);
  clearCardStatsCache();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const calledUrl = (i = 0) => fetchMock.mock.calls[i][0] as string;

describe("statistics requests", () => {
  it.each([
    [() => fetchLobby(["A", "B"], null, null), "/api/v1/lobby?cards=A%2CB"],
    [() => fetchLobby([], "H", 123), "/api/v1/lobby?hero_card=H&anomaly_dbf=123"],
    [() => fetchLobby(["A"], "H", 0), "/api/v1/lobby?cards=A&hero_card=H&anomaly_dbf=0"],
    [() => fetchLobby([], null, null), "/api/v1/lobby?"],
    [() => fetchHeroPicks(["H1", "H 2"]), "/api/v1/hero_picks?cards=H1%2CH+2"],
    [() => fetchTrinketPicks(["T1"]), "/api/v1/trinket_picks?cards=T1"],
    [() => fetchComp("a b/c"), "/api/v1/comps/a%20b%2Fc?"],
    [() => fetchCardStats(42), "/api/v1/cards/42/stats?"],
  ])("%#: requests %s", async (call, path) => {
    await call();
    expect(calledUrl()).toBe(BASE + path);
    const init = fetchMock.mock.calls[0][1] as RequestInit | undefined;
    expect(init?.headers).toBeUndefined();
    expect(init?.credentials).toBeUndefined();
  });

  it("fails a non-2xx answer with the path and the status", async () => {
    status = 503;
    await expect(fetchLobby(["A"], null, null)).rejects.toThrow(/^\/api\/v1\/lobby → 503$/);
  });

  it("fails a body that is not JSON", async () => {
    body = "<html>";
    await expect(fetchHeroPicks(["H"])).rejects.toThrow();
  });

  it("shares one request per card and retries after a failure", async () => {
    status = 500;
    const a = cachedCardStats(7);
    const b = cachedCardStats(7);
    expect(a).toBe(b);
    await expect(a).rejects.toThrow();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    status = 200;
    body = '{"stats":{"avg_placement":4}}';
    await expect(cachedCardStats(7)).resolves.toEqual({ stats: { avg_placement: 4 } });
    await cachedCardStats(7);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});

describe("write requests", () => {
  it("posts the lobby state with the token, hero card empty before the pick", async () => {
    status = 204;
    await postLobbyState("tok", { cards: ["A"], heroCard: null, anomalyDbf: null });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe(`${BASE}/api/v1/lobby/state`);
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({
      "Content-Type": "application/json",
      Authorization: "Bearer tok",
    });
    expect(init.body).toBe('{"cards":["A"],"hero_card":"","anomaly_dbf":null}');
  });

  it.each([
    [undefined, ""],
    [null, ""],
    ["496858439", ',"game_key":"496858439"'],
  ])("posts a match with its keys in order (game key %s)", async (gameKey, tail) => {
    status = 201;
    await postMatch("tok", {
      placement: null,
      gameMode: "solo",
      heroCard: "H",
      compSlug: null,
      anomalyDbf: 5,
      cards: ["A", "B"],
      gameKey,
    });
    const init = fetchMock.mock.calls[0][1] as RequestInit;
    expect(init.body).toBe(
      '{"placement":null,"game_mode":"solo","hero_card":"H","comp_slug":null,"anomaly_dbf":5,"cards":["A","B"]' +
        tail +
        "}",
    );
  });

  const match = {
    placement: 1,
    gameMode: "solo",
    heroCard: null,
    compSlug: null,
    anomalyDbf: null,
    cards: [],
  };

  it("turns a 401 into TokenRejectedError", async () => {
    status = 401;
    const err = await postMatch("tok", match).catch((e) => e);
    expect(err).toBeInstanceOf(TokenRejectedError);
    expect(err.message).toBe("overlay token rejected");
  });

  it.each([
    [403, "/api/v1/matches → 403"],
    [500, "/api/v1/matches → 500"],
  ])("fails %i as a plain error", async (s, message) => {
    status = s;
    const err = await postMatch("tok", match).catch((e) => e);
    expect(err).not.toBeInstanceOf(TokenRejectedError);
    expect(err.message).toBe(message);
  });
});

describe("picture URLs", () => {
  it("builds the four sources without encoding the card id", () => {
    expect(cardArtProxyUrl("BG26_159pe")).toBe(`${BASE}/api/v1/card_art/BG26_159pe`);
    expect(cardImageUrl(12345)).toBe("https://cards.korvane.example/api/v1/cards/12345/image");
    expect(renderImageUrl("BG_X", "256x")).toBe(
      "https://art.hearthstonejson.com/v1/render/latest/enUS/256x/BG_X.png",
    );
    expect(origArtUrl("BG_X")).toBe("https://art.hearthstonejson.com/v1/orig/BG_X.png");
  });
});
