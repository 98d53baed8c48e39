import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import data from "./builtin.json";
import { builtinAnomalyName, builtinName, nameIn, type BuiltinCard } from "./builtinCatalogue";

describe("the overlay's own catalogue", () => {
  it.each([
    // card id, desktop languages, name
    ["BG20_HERO_280", ["en-US"], "Kurtrus Ashfallen"],
    ["BG20_HERO_280_SKIN_A", ["en-US"], "Kurtrus Ashfallen"], // a skin by its base hero
    ["TB_BaconShop_HERO_12", ["de-DE"], "The Rat King"], // no German: English
    ["BG20_HERO_102", [], "Overlord Saurfang"],
    ["BG19_010", ["es-ES"], "Rata de alcantarilla"],
    ["BG19_010", ["es"], "Rata de alcantarilla"], // a bare language takes any of its countries
    ["BG19_010", ["fr-FR", "es-MX"], "Rata de alcantarilla"],
    ["NOT_A_CARD", ["en-US"], null],
  ] as const)("names %s for %j as %j", (id, languages, name) => {
    expect(builtinName(id, languages)).toBe(name);
  });

  it("names the anomaly by its dbf id, in the only language the logs gave", () => {
    expect(builtinAnomalyName(103113, ["en-US"])).toBe("Reservas de ánima de Denathrius");
    expect(builtinAnomalyName(1, ["en-US"])).toBeNull();
  });

  it("falls back from the wanted language to English, then to any", () => {
    const card: BuiltinCard = { id: "X", type: "minion", names: { frFR: "Fr", enUS: "En" } };
    expect(nameIn(card, ["fr-CA"])).toBe("Fr");
    expect(nameIn(card, ["zh-CN"])).toBe("En");
    expect(nameIn({ ...card, names: { zhCN: "Zh" } }, ["en-US"])).toBe("Zh");
    expect(nameIn({ ...card, names: {} }, ["en-US"])).toBeNull();
  });

  it("holds heroes, anomalies, trinkets and minions only, with the service catalogue's names, tiers and tribes", () => {
    // Both are made by the same builder from the same logs (tools/overlay-catalogue.sh).
    const service = JSON.parse(
      readFileSync(resolve(__dirname, "../../../../service/data/catalogue.json"), "utf8"),
    ) as { cards: Array<Record<string, unknown>> };
    const cards = (data as { cards: BuiltinCard[] }).cards;
    const kinds = new Set(["hero", "anomaly", "trinket", "minion"]);
    const wanted = service.cards.filter((c) => kinds.has(String(c.type)));
    expect(cards.length).toBe(wanted.length);
    const byId = new Map(cards.map((c) => [c.id, c]));
    let englishNames = 0;
    for (const s of wanted) {
      const c = byId.get(String(s.card_id))!;
      expect(c, String(s.card_id)).toBeTruthy();
      expect(c.type).toBe(s.type);
      expect(c.names).toEqual(s.names ?? {});
      expect(c.tier ?? null).toBe(s.tier ?? null);
      expect(c.tribes ?? []).toEqual(s.tribes ?? []);
      if (c.names.enUS) englishNames += 1;
    }
    // Every hero the English logs name is named in English.
    expect(englishNames).toBeGreaterThanOrEqual(160);
  });
});
