import { useCallback, useEffect, useState } from "preact/hooks";
import { bridge, invoke, invokeQuiet } from "../bridge/bridge";

export interface AppearanceSettings {
  opacity: number;
  fontScale: number;
}

export const appearanceBounds = {
  opacity: { min: 0.5, max: 1, step: 0.05 },
  fontScale: { min: 0.9, max: 1.3, step: 0.05 },
} as const;

export const defaultAppearance: AppearanceSettings = { opacity: 1, fontScale: 1 };

function clampTo(v: unknown, min: number, max: number): number {
  const n = typeof v === "number" && Number.isFinite(v) ? v : 1;
  return Math.min(max, Math.max(min, n));
}

export function clampAppearance(a: { opacity?: unknown; fontScale?: unknown }): AppearanceSettings {
  return {
    opacity: clampTo(a.opacity, appearanceBounds.opacity.min, appearanceBounds.opacity.max),
    fontScale: clampTo(a.fontScale, appearanceBounds.fontScale.min, appearanceBounds.fontScale.max),
  };
}

/**
 * The opacity the document gives its own content: none where the shell blends
 * the whole window (the desktop app), so that the window's compositor applies
 * a change at once and evenly; the chosen opacity in a plain browser.
 */
export function contentOpacity(a: AppearanceSettings): number | undefined {
  return bridge()?.config?.windowOpacity ? undefined : a.opacity;
}

/** Loads the settings once and persists every change without awaiting it. */
export function useAppearance(): [AppearanceSettings, (a: AppearanceSettings) => void] {
  const [appearance, setState] = useState<AppearanceSettings>(defaultAppearance);

  useEffect(() => {
    let cancelled = false;
    invoke<{ opacity?: number | null; font_scale?: number | null }>("get_settings")
      .then((s) => {
        if (cancelled || !s) return;
        setState(clampAppearance({ opacity: s.opacity ?? 1, fontScale: s.font_scale ?? 1 }));
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, []);

  const set = useCallback((a: AppearanceSettings) => {
    const c = clampAppearance(a);
    setState(c);
    invokeQuiet("set_settings", { opacity: c.opacity, fontScale: c.fontScale });
  }, []);

  return [appearance, set];
}
