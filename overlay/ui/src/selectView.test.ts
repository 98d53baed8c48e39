import { describe, expect, it } from "vitest";
import { selectView } from "./selectView";

describe("selectView", () => {
  it.each([
    ["pool", "?comp=x", { view: "comp", slug: "x" }],
    ["main", "?pool=1", { view: "pool" }],
    ["comp", "", { view: "comp", slug: null }],
    ["pool", "", { view: "pool" }],
    ["main", "", { view: "main" }],
    ["", "", { view: "main" }],
    ["", "?comp=a%20b", { view: "comp", slug: "a b" }],
    ["history", "", { view: "history" }],
    ["main", "?history=1", { view: "history" }],
  ])("label %j with %j", (label, search, choice) => {
    expect(selectView(label, search)).toEqual(choice);
  });
});
