import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge, type FakeBridge } from "../sync/testDoubles";
import { CardImage } from "./CardImage";
import { clearArtCache } from "./cardArtCache";

let fake: FakeBridge | undefined;
afterEach(() => {
  fake?.remove();
  fake = undefined;
  clearArtCache();
});

const img = () => screen.getByRole("img") as HTMLImageElement;

describe("CardImage", () => {
  it.each([
    {
      dbfId: 11,
      sources: [
        "https://korvane.example/api/v1/card_art/BG_A",
        "https://cards.korvane.example/api/v1/cards/11/image",
        "https://art.hearthstonejson.com/v1/render/latest/enUS/256x/BG_A.png",
        "https://art.hearthstonejson.com/v1/orig/BG_A.png",
      ],
    },
    {
      // Unknown dbf id (the history knows card ids only): no image-service request.
      dbfId: 0,
      sources: [
        "https://korvane.example/api/v1/card_art/BG_A",
        "https://art.hearthstonejson.com/v1/render/latest/enUS/256x/BG_A.png",
        "https://art.hearthstonejson.com/v1/orig/BG_A.png",
      ],
    },
  ])(
    "walks the web sources on failure and stays on the plain artwork (dbf id $dbfId)",
    async ({ dbfId, sources }) => {
      render(<CardImage cardId="BG_A" dbfId={dbfId} name="Alpha" />);
      const seen = [img().getAttribute("src")];
      for (let i = 0; i < 5; i++) {
        await act(async () => {
          fireEvent.error(img());
        });
        seen.push(img().getAttribute("src"));
      }
      const last = sources[sources.length - 1];
      expect(seen).toEqual([...sources, ...Array(6 - sources.length).fill(last)]);
      expect(img().style.borderRadius).toBe("8px");
      expect(img().alt).toBe("Alpha");
      expect(img().title).toBe("Alpha");
      expect(img().getAttribute("loading")).toBe("lazy");
    },
  );

  it("shows the app's cached copy first and shares it with later pictures", async () => {
    fake = installBridge("main", {});
    fake.answers.set("card_art_path", () => "/cache/card-art/11.png");
    const { unmount } = render(<CardImage cardId="BG_A" dbfId={11} name="Alpha" />);
    await act(async () => {});
    expect(img().getAttribute("src")).toBe("asset://localhost/%2Fcache%2Fcard-art%2F11.png");
    expect(fake.invokes).toEqual([
      [
        "card_art_path",
        {
          cardId: "BG_A",
          dbfId: 11,
          proxyUrl: "https://korvane.example/api/v1/card_art/BG_A",
        },
      ],
    ]);
    unmount();
    render(<CardImage cardId="BG_A" dbfId={11} name="Alpha" />);
    await act(async () => {});
    expect(img().getAttribute("src")).toBe("asset://localhost/%2Fcache%2Fcard-art%2F11.png");
    expect(fake.invokes).toHaveLength(1);
    await act(async () => {
      fireEvent.error(img());
    });
    expect(img().getAttribute("src")).toBe("https://korvane.example/api/v1/card_art/BG_A");
  });

  it("ignores a failed card_art_path", async () => {
    fake = installBridge("main", {});
    fake.answers.set("card_art_path", () => {
      throw new Error("card art unavailable");
    });
    render(<CardImage cardId="BG_B" dbfId={12} name="Beta" />);
    await act(async () => {});
    expect(img().getAttribute("src")).toBe("https://korvane.example/api/v1/card_art/BG_B");
  });
});
