// Placeholder: the lobby sync and match reporting land here. MainOverlay calls
// useSyncController(match) once and hands the status to the settings page.
import type { MatchState } from "../state/matchState";

export interface MatchReport {
  placement: number | null;
  gameMode: string;
  heroCard: string | null;
  compSlug: string | null;
  anomalyDbf: number | null;
  cards: readonly string[];
}

export interface SyncStatus {
  enabled: boolean;
  connected: boolean;
  needsReconnect: boolean;
  lastSyncOk: boolean;
  setEnabled(enabled: boolean): void;
  reportMatch(match: MatchReport): void;
}

export function useSyncController(_match: MatchState): SyncStatus {
  return {
    enabled: false,
    connected: false,
    needsReconnect: false,
    lastSyncOk: false,
    setEnabled: () => {},
    reportMatch: () => {},
  };
}
