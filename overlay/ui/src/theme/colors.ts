// Colour tables of the overlay's look; the stylesheet holds the named variables.

export const colors = {
  surfaceHigh: "#282a2e",
  surfaceLow: "#1a1c20",
  borderSubtle: "#2d3139",
  textMain: "#e2e2e8",
  textDim: "#d8c3ad",
  accentGold: "#ffc174",
  accentGreen: "#4edea3",
  rankGood: "#4edea3",
  rankMid: "#f59e0b",
  rankBad: "#ff938c",
  errorBorder: "#f43f5e",
} as const;

export const raceColors: Record<string, string> = {
  beast: "#22c55e",
  mech: "#64748b",
  mechanical: "#64748b",
  murloc: "#0d9488",
  dragon: "#f97316",
  demon: "#a855f7",
  elemental: "#3b82f6",
  naga: "#06b6d4",
  undead: "#4b5563",
  quilboar: "#ec4899",
  pirate: "#dc2626",
  all: "#d8c3ad",
};

export function raceColor(key: string): string {
  return raceColors[key] ?? colors.textDim;
}

export const tierRingColors: Record<number, string> = {
  1: "#cd7f32",
  2: "#c0c0c0",
  3: "#ffd700",
  4: "#e5e4e2",
  5: "#50c878",
  6: "#0f52ba",
  7: "#9966cc",
};

export const tierTextColors: Record<number, string> = {
  1: "#e69d5c",
  2: "#cfcfcf",
  3: "#ffd700",
  4: "#e5e4e2",
  5: "#5fdb8b",
  6: "#6ea8ff",
  7: "#bd93e8",
};

export const powerLevelColors: Record<string, string> = {
  S: "#4edea3",
  A: "#ffc174",
  B: "#d8c3ad",
};

export function powerLevelColor(level: string | null | undefined): string {
  return (level && powerLevelColors[level]) || "#64748b";
}

export const rings = {
  bestHero: "0 0 0 1px #ffc17466, 0 8px 24px rgba(0,0,0,0.5)",
  buyThumb: "0 0 0 2px #ffe08a, 0 0 10px 1px #ffc174aa",
  poolBuy: "0 0 0 2px #ffe08a, 0 0 14px 2px #ffc174aa",
  poolComp: "0 0 0 2px #ffc174, 0 0 10px 1px #ffc17466",
  bestTrinketBorder: "#ffc17466",
} as const;
