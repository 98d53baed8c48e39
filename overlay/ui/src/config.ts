import { bridge } from "./bridge/bridge";

// The shell hands the app's web origins to the document; a plain browser build
// takes them from the Vite settings, with the same defaults as the core.
const defaults = {
  serviceBase: import.meta.env.VITE_SERVICE_BASE || "https://korvane.example",
  cardImageServiceBase: import.meta.env.VITE_CARD_IMAGE_BASE || "https://cards.korvane.example",
  renderCdnBase: import.meta.env.VITE_RENDER_CDN_BASE || "https://art.hearthstonejson.com/v1",
};

function trimSlash(s: string): string {
  return s.replace(/\/+$/, "");
}

export interface Origins {
  serviceBase: string;
  cardImageServiceBase: string;
  renderCdnBase: string;
}

export function origins(): Origins {
  const c = bridge()?.config ?? {};
  return {
    serviceBase: trimSlash(c.serviceBase || defaults.serviceBase),
    cardImageServiceBase: trimSlash(c.cardImageServiceBase || defaults.cardImageServiceBase),
    renderCdnBase: trimSlash(c.renderCdnBase || defaults.renderCdnBase),
  };
}

/** The web site's host as shown to users. */
export function siteName(): string {
  try {
    return new URL(origins().serviceBase).host;
  } catch {
    return origins().serviceBase;
  }
}
