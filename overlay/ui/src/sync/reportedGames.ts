// Finished games that have already been handled, so that a log read again
// from its start does not report its games a second time.
//
// A game is known by the seed its "game_start" carried; those keys survive a
// restart in local storage (the most recent MAX_KEYS). A game whose seed was
// never seen is known only by what would be reported, and only for the life
// of this document.

export const STORAGE_KEY = "kvn.reported-games";
export const MAX_KEYS = 500;

export interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface FinishedGame {
  placement: number | null;
  heroCard: string | null;
  anomalyDbf: number | null;
  cards: readonly string[];
}

function defaultStore(): KeyStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Storage can be refused (privacy settings); fall back to memory.
    return null;
  }
}

export class ReportedGames {
  private readonly store: KeyStore | null;
  private readonly memory = new Set<string>();

  constructor(store: KeyStore | null = defaultStore()) {
    this.store = store;
  }

  /** The key of a finished game: its seed when known, else its content. */
  static keyOf(seed: string | null, game: FinishedGame): string {
    if (seed !== null) return `seed:${seed}`;
    return `doc:${game.placement ?? ""}|${game.heroCard ?? ""}|${game.anomalyDbf ?? ""}|${game.cards.join(",")}`;
  }

  has(key: string): boolean {
    if (this.memory.has(key)) return true;
    return key.startsWith("seed:") && this.loadSeeds().includes(key);
  }

  /** Remembers the key; returns false when it was already known. */
  add(key: string): boolean {
    if (this.has(key)) return false;
    this.memory.add(key);
    if (key.startsWith("seed:")) {
      const seeds = this.loadSeeds();
      seeds.push(key);
      if (seeds.length > MAX_KEYS) seeds.splice(0, seeds.length - MAX_KEYS);
      try {
        this.store?.setItem(STORAGE_KEY, JSON.stringify(seeds));
      } catch {
        // A full or refused store still leaves the in-memory record.
      }
    }
    return true;
  }

  private loadSeeds(): string[] {
    // Read again each time: another document of the app may have added keys.
    let seeds: string[] = [];
    try {
      const raw = this.store?.getItem(STORAGE_KEY);
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      if (Array.isArray(parsed)) seeds = parsed.filter((k): k is string => typeof k === "string");
    } catch {
      seeds = [];
    }
    return seeds;
  }
}
