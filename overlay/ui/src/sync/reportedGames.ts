// Finished games that have already been handled, so that a log read again
// from its start does not report its games a second time.
//
// A game is known by the seed its "game_start" carried; those keys survive a
// restart in local storage (the most recent MAX_KEYS). A game whose seed was
// never seen is known only by what would be reported, and only for the life
// of this window: in session storage, which a reload keeps (the app hands a
// reloaded document the running game again, its end included).

export const STORAGE_KEY = "kvn.reported-games";
export const SESSION_KEY = "kvn.reported-games.window";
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

function defaultSessionStore(): KeyStore | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export class ReportedGames {
  private readonly store: KeyStore | null;
  private readonly session: KeyStore | null;
  private readonly memory = new Set<string>();

  constructor(
    store: KeyStore | null = defaultStore(),
    session: KeyStore | null = defaultSessionStore(),
  ) {
    this.store = store;
    this.session = session;
  }

  /** The key of a finished game: its seed when known, else its content. */
  static keyOf(seed: string | null, game: FinishedGame): string {
    if (seed !== null) return `seed:${seed}`;
    return `doc:${game.placement ?? ""}|${game.heroCard ?? ""}|${game.anomalyDbf ?? ""}|${game.cards.join(",")}`;
  }

  has(key: string): boolean {
    if (this.memory.has(key)) return true;
    return this.load(...this.place(key)).includes(key);
  }

  /** Remembers the key; returns false when it was already known. */
  add(key: string): boolean {
    if (this.has(key)) return false;
    this.memory.add(key);
    const [store, name] = this.place(key);
    const keys = this.load(store, name);
    keys.push(key);
    if (keys.length > MAX_KEYS) keys.splice(0, keys.length - MAX_KEYS);
    try {
      store?.setItem(name, JSON.stringify(keys));
    } catch {
      // A full or refused store still leaves the in-memory record.
    }
    return true;
  }

  /** Seeds live across restarts; content keys only as long as the window. */
  private place(key: string): [KeyStore | null, string] {
    return key.startsWith("seed:") ? [this.store, STORAGE_KEY] : [this.session, SESSION_KEY];
  }

  private load(store: KeyStore | null, name: string): string[] {
    // Read again each time: another document of the app may have added keys.
    let keys: string[] = [];
    try {
      const raw = store?.getItem(name);
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      if (Array.isArray(parsed)) keys = parsed.filter((k): k is string => typeof k === "string");
    } catch {
      keys = [];
    }
    return keys;
  }
}
