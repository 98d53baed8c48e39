// Card names in the player's own language, learnt by the core from the
// player's own log ("get_card_names", then "kvn://card-names" as new ones come).
// The game client writes them in the language the player plays in, so they win
// over the service's names and the built-in catalogue's.
import { useEffect, useState } from "preact/hooks";
import { invoke, subscribe } from "../bridge/bridge";
import { builtinCardByDbf, builtinName } from "./builtinCatalogue";

const learnt = new Map<string, string>();
const watchers = new Set<() => void>();
let following: (() => void) | null = null;

/** Takes {"<card id>": "<name>", ...}; anything else is ignored. True when a name changed. */
export function addLearntNames(payload: unknown): boolean {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return false;
  let changed = false;
  for (const [id, name] of Object.entries(payload as Record<string, unknown>)) {
    if (typeof name !== "string" || name === "" || learnt.get(id) === name) continue;
    learnt.set(id, name);
    changed = true;
  }
  if (changed) for (const w of watchers) w();
  return changed;
}

/** Forgets every learnt name (tests). */
export function clearLearntNames(): void {
  learnt.clear();
  following?.();
  following = null;
}

export function learntName(cardId: string): string | null {
  return learnt.get(cardId) ?? null;
}

/**
 * A card's name: the one learnt from the player's log, else `other` (the
 * service's, when it gave one), else the built-in catalogue's, else null.
 */
export function cardName(cardId: string, other?: string | null): string | null {
  return learnt.get(cardId) ?? (other || null) ?? builtinName(cardId);
}

/** An anomaly's name by its dbf id, in the same order as `cardName`. */
export function anomalyName(dbf: number, other?: string | null): string | null {
  const card = builtinCardByDbf(dbf);
  return card ? cardName(card.id, other) : other || null;
}

function follow(): void {
  if (following) return;
  const stop = subscribe("kvn://card-names", addLearntNames);
  following = stop;
  invoke("get_card_names").then(addLearntNames, () => {});
}

/**
 * Follows the learnt names (once per document) and renders again when new
 * ones come; returns a number that changes with them.
 */
export function useLearntNames(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    follow();
    const w = () => setVersion((v) => v + 1);
    watchers.add(w);
    return () => {
      watchers.delete(w);
    };
  }, []);
  return version;
}
