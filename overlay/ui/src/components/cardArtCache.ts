// Document-wide: dbf id → loadable URL of the locally stored picture.
const cache = new Map<number, string>();

export function cachedArt(dbfId: number): string | undefined {
  return cache.get(dbfId);
}

export function storeArt(dbfId: number, url: string): void {
  cache.set(dbfId, url);
}

export function clearArtCache(): void {
  cache.clear();
}
