// One statistics request as a view shows it: the answer when it comes, otherwise
// why there is none (unreachable, the status, or no answer in time) and a Retry
// that the player starts. The client itself never retries.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { uiText } from "../text/uiText";
import { RequestError } from "./client";

/** After this long without an answer the request is shown as failed; a late answer still counts. */
export const STATS_PATIENCE_MS = 10_000;

export type StatsFailure =
  | { kind: "unreachable" }
  | { kind: "status"; status: number }
  | { kind: "bad-answer" }
  | { kind: "no-answer" };

export function failureOf(err: unknown): StatsFailure {
  if (err instanceof RequestError) return { kind: "status", status: err.status };
  // fetch() rejects with a TypeError when the service cannot be reached; a body
  // that is not JSON ends in a SyntaxError.
  if (err instanceof SyntaxError) return { kind: "bad-answer" };
  return { kind: "unreachable" };
}

export function failureText(f: StatsFailure): string {
  switch (f.kind) {
    case "status":
      return `${uiText.statsStatus} ${f.status}`;
    case "bad-answer":
      return uiText.statsBadAnswer;
    case "no-answer":
      return uiText.statsNoAnswer;
    default:
      return uiText.statsUnreachable;
  }
}

export interface StatsRequest {
  /** Why the current inputs have no answer, or null while asking or answered. */
  failure: StatsFailure | null;
  /** Asks again with the current inputs; does nothing when there is nothing to ask. */
  retry: () => void;
}

export interface StatsHandlers<T> {
  answer: (value: T) => void;
  /** A failure the service reported (not the patience running out). */
  failed?: () => void;
}

/**
 * Asks `ask()` whenever `deps` change (after `delayMs` when given; a further
 * change within it starts over). `ask` null means nothing to ask. An answer or
 * failure for inputs that have since changed is dropped; of the attempts for
 * the same inputs any answer counts, but only the latest may report a failure.
 */
export function useStatsRequest<T>(
  ask: (() => Promise<T>) | null,
  deps: readonly unknown[],
  handlers: StatsHandlers<T>,
  delayMs = 0,
): StatsRequest {
  const [failure, setFailure] = useState<StatsFailure | null>(null);
  const askRef = useRef(ask);
  askRef.current = ask;
  const handlersRef = useRef(handlers);
  handlersRef.current = handlers;
  const attemptRef = useRef<(() => void) | null>(null);
  const hasAsk = ask !== null;

  useEffect(() => {
    setFailure(null);
    if (!hasAsk) return;
    let alive = true;
    let seq = 0;
    let patience: ReturnType<typeof setTimeout> | undefined;
    let delay: ReturnType<typeof setTimeout> | undefined;
    const attempt = () => {
      const run = askRef.current;
      if (!run) return;
      const mine = ++seq;
      clearTimeout(patience);
      patience = setTimeout(() => {
        if (alive && mine === seq) setFailure({ kind: "no-answer" });
      }, STATS_PATIENCE_MS);
      let pending: Promise<T>;
      try {
        pending = run();
      } catch (e) {
        pending = Promise.reject(e);
      }
      pending.then(
        (value) => {
          if (!alive) return;
          seq++;
          clearTimeout(patience);
          setFailure(null);
          handlersRef.current.answer(value);
        },
        (err: unknown) => {
          if (!alive || mine !== seq) return;
          clearTimeout(patience);
          setFailure(failureOf(err));
          handlersRef.current.failed?.();
        },
      );
    };
    attemptRef.current = () => {
      clearTimeout(delay);
      setFailure(null);
      attempt();
    };
    if (delayMs > 0) delay = setTimeout(attempt, delayMs);
    else attempt();
    return () => {
      alive = false;
      clearTimeout(patience);
      clearTimeout(delay);
      attemptRef.current = null;
    };
    // The inputs are the caller's deps; `ask` is read through its ref.
  }, [hasAsk, delayMs, ...deps]);

  const retry = useCallback(() => attemptRef.current?.(), []);
  return { failure, retry };
}
