import { describe, expect, it } from "vitest";
import { clampAppearance } from "./appearance";

describe("clampAppearance", () => {
  it.each([
    [
      { opacity: 0.2, fontScale: undefined },
      { opacity: 0.5, fontScale: 1 },
    ],
    [
      { opacity: 1.4, fontScale: 2 },
      { opacity: 1, fontScale: 1.3 },
    ],
    [
      { opacity: 0.75, fontScale: 0.5 },
      { opacity: 0.75, fontScale: 0.9 },
    ],
    [
      { opacity: Number.NaN, fontScale: 1.1 },
      { opacity: 1, fontScale: 1.1 },
    ],
  ])("%j becomes %j", (input, out) => expect(clampAppearance(input)).toEqual(out));
});
