import { afterEach, describe, expect, it } from "vitest";
import { builtinCardByDbf, builtinName } from "./builtinCatalogue";
import { addLearntNames, anomalyName, cardName, clearLearntNames, learntName } from "./learntNames";

afterEach(clearLearntNames);

describe("names learnt from the player's own log", () => {
  it("win over the service's name and the built-in catalogue's", () => {
    expect(builtinName("BG20_HERO_280", ["en-US"])).toBe("Kurtrus Ashfallen");
    addLearntNames({ BG20_HERO_280: "Kurtrus Cendrelame" });
    it_names([
      // card id, the service's name, name shown
      ["BG20_HERO_280", "Kurtrus Ashfallen", "Kurtrus Cendrelame"],
      ["BG20_HERO_280", null, "Kurtrus Cendrelame"],
      ["BG20_HERO_102", "Le service", "Le service"], // not learnt: the service's
      ["BG20_HERO_102", "", builtinName("BG20_HERO_102")], // no service name: built in
      ["NOT_A_CARD", null, null],
    ]);
  });

  it("name a skin by its own name, never its base hero by the skin's", () => {
    addLearntNames({ TB_BaconShop_HERO_75_SKIN_G: "Rakanishu d’Orgrimmar" });
    expect(cardName("TB_BaconShop_HERO_75_SKIN_G")).toBe("Rakanishu d’Orgrimmar");
    expect(learntName("TB_BaconShop_HERO_75")).toBeNull();
  });

  it("name the anomaly by its dbf id", () => {
    const card = builtinCardByDbf(103113)!;
    expect(anomalyName(103113, "Service name")).toBe("Service name");
    addLearntNames({ [card.id]: "Réserves d’anima de Denathrius" });
    expect(anomalyName(103113, "Service name")).toBe("Réserves d’anima de Denathrius");
    expect(anomalyName(1, "Service name")).toBe("Service name");
    expect(anomalyName(1)).toBeNull();
  });

  it.each([
    ["null", null],
    ["an array", [["X", "Y"]]],
    ["a text", "X"],
    ["a name that is not text", { X: 5 }],
    ["an empty name", { X: "" }],
  ])("take nothing from %s", (_what, payload) => {
    expect(addLearntNames(payload)).toBe(false);
    expect(learntName("X")).toBeNull();
  });

  it("say whether a name changed: a client in another language names its cards anew", () => {
    expect(addLearntNames({ X: "Alleycat" })).toBe(true);
    expect(addLearntNames({ X: "Alleycat" })).toBe(false);
    expect(addLearntNames({ X: "Chat de ruelle" })).toBe(true);
    expect(cardName("X")).toBe("Chat de ruelle");
  });
});

function it_names(rows: [string, string | null, string | null][]) {
  for (const [id, service, shown] of rows) expect(cardName(id, service), id).toBe(shown);
}
