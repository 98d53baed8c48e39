export type ViewChoice =
  { view: "comp"; slug: string | null } | { view: "pool" } | { view: "history" } | { view: "main" };

/** Picks the root view once at load from the window label and the URL's query. */
export function selectView(label: string, search: string): ViewChoice {
  const q = new URLSearchParams(search);
  if (label === "comp" || q.has("comp")) return { view: "comp", slug: q.get("comp") };
  if (q.has("pool") || label === "pool") return { view: "pool" };
  if (q.has("history") || label === "history") return { view: "history" };
  return { view: "main" };
}
