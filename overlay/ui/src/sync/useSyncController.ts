// The hook over SyncController (controller.ts) for the main overlay. MainOverlay calls
// useSyncController(match) once and hands the status to the settings page.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge/bridge";
import { postLobbyState, postMatch, TokenRejectedError } from "../service/client";
import type { MatchState } from "../state/matchState";
import { SyncController, type FinishedMatch, type SyncFlags } from "./controller";

export type MatchReport = FinishedMatch;

export interface SyncStatus extends SyncFlags {
  setEnabled(enabled: boolean): void;
  reportMatch(match: MatchReport): void;
}

export function createSyncController(): SyncController {
  return new SyncController({
    invoke,
    listen,
    postLobbyState,
    postMatch,
    isTokenRejected: (e) => e instanceof TokenRejectedError,
  });
}

export function useSyncController(match: MatchState): SyncStatus {
  const ref = useRef<SyncController | null>(null);
  ref.current ??= createSyncController();
  const ctl = ref.current;
  const [flags, setFlags] = useState<SyncFlags>(ctl.status);

  useEffect(() => {
    const off = ctl.onChange(setFlags);
    ctl.start();
    return () => {
      off();
      ctl.stop();
    };
  }, [ctl]);

  const { phase, shopSeen, picked, anomalyDbf } = match;
  useEffect(() => {
    ctl.setMatch({ phase, shopSeen, picked, anomalyDbf });
  }, [ctl, phase, shopSeen, picked, anomalyDbf]);

  const setEnabled = useCallback((v: boolean) => ctl.setEnabled(v), [ctl]);
  const reportMatch = useCallback((m: MatchReport) => ctl.reportMatch(m), [ctl]);
  return useMemo(() => ({ ...flags, setEnabled, reportMatch }), [flags, setEnabled, reportMatch]);
}
