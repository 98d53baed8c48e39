// Card names the overlay already holds: the lobby answer's pool names every
// minion the lobby can offer, which covers most boards of a fight.
import type { LobbyInfo } from "../../service/types";

export function poolNames(pool: LobbyInfo["pool"] | null | undefined): Map<string, string> {
  const names = new Map<string, string>();
  if (!pool) return names;
  for (const cards of Object.values(pool)) {
    if (!Array.isArray(cards)) continue;
    for (const c of cards) {
      if (c && typeof c.card_id === "string" && typeof c.name === "string" && c.name) {
        names.set(c.card_id, c.name);
      }
    }
  }
  return names;
}
