// Pure rules of the settings page.

export interface SyncStatusFlags {
  enabled: boolean;
  connected: boolean;
  needsReconnect: boolean;
  lastSyncOk: boolean;
}

export type StatusTone = "bad" | "good" | "main" | "dim";

export function syncStatusLine(s: SyncStatusFlags): {
  key: "syncReconnect" | "syncLive" | "syncConnected" | "syncDisconnected";
  tone: StatusTone;
} {
  if (s.needsReconnect) return { key: "syncReconnect", tone: "bad" };
  if (s.connected && s.enabled && s.lastSyncOk) return { key: "syncLive", tone: "good" };
  if (s.connected) return { key: "syncConnected", tone: "main" };
  return { key: "syncDisconnected", tone: "dim" };
}

export function hotkeyText(platform: string): string {
  return platform.includes("Mac") ? "⌘⇧B" : "Ctrl+Shift+B";
}

/** Shown value of a slider: the value times 100, rounded, and "%". */
export function percentText(value: number): string {
  return `${Math.round(value * 100)}%`;
}
