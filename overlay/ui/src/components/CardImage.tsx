import { useEffect, useMemo, useState } from "preact/hooks";
import { convertFileSrc, hasBridge, invoke } from "../bridge/bridge";
import { cardArtProxyUrl, cardImageUrl, origArtUrl, renderImageUrl } from "../service/client";
import { cachedArt, storeArt } from "./cardArtCache";

export interface CardImageProps {
  cardId: string;
  dbfId: number;
  name: string;
  size?: "256x";
  class?: string;
  style?: Record<string, string | number>;
}

export function CardImage({
  cardId,
  dbfId,
  name,
  size = "256x",
  class: cls,
  style,
}: CardImageProps) {
  const proxyUrl = cardArtProxyUrl(cardId);
  // dbf id 0: not known to the caller (the history knows only card ids), so no
  // lookup by it in the document's cache.
  const [local, setLocal] = useState<string | undefined>(() =>
    dbfId ? cachedArt(dbfId) : undefined,
  );
  const [pos, setPos] = useState(0);

  // Ask the app for its cached copy whenever the card or its proxy changes.
  useEffect(() => {
    const known = dbfId ? cachedArt(dbfId) : undefined;
    setLocal(known);
    if (known || !hasBridge()) return;
    let cancelled = false;
    invoke<string>("card_art_path", { cardId, dbfId, proxyUrl })
      .then((path) => {
        if (typeof path !== "string" || path === "") return;
        const url = convertFileSrc(path);
        if (!url) return;
        if (dbfId) storeArt(dbfId, url);
        if (!cancelled) setLocal(url);
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, [cardId, dbfId, proxyUrl]);

  // A newly arrived local picture (or another card) starts the list again.
  useEffect(() => setPos(0), [dbfId, local]);

  const candidates = useMemo(() => {
    // Without a dbf id the image service has nothing to look up.
    const byDbf = dbfId ? [cardImageUrl(dbfId)] : [];
    const web = [proxyUrl, ...byDbf, renderImageUrl(cardId, size), origArtUrl(cardId)];
    return local ? [local, ...web] : web;
  }, [local, proxyUrl, dbfId, cardId, size]);

  const index = Math.min(pos, candidates.length - 1);
  const src = candidates[index];
  const plainArt = src === origArtUrl(cardId);

  return (
    <img
      src={src}
      alt={name}
      title={name}
      loading="lazy"
      draggable={false}
      class={cls}
      style={{ ...(style ?? {}), ...(plainArt ? { borderRadius: "8px" } : {}) }}
      data-source={index}
      onError={() => setPos((p) => Math.min(p + 1, candidates.length - 1))}
    />
  );
}
