// Document-wide: dbf id → loadable URL of the locally stored picture.
const cache = new Map<number, string>();
const listeners = new Set<() => void>();

export function cachedArt(dbfId: number): string | undefined {
  return cache.get(dbfId);
}

export function storeArt(dbfId: number, url: string): void {
  cache.set(dbfId, url);
  for (const l of listeners) l();
}

export function onArtStored(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function clearArtCache(): void {
  cache.clear();
}
