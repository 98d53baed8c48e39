// Keeps the history window current whoever writes the store: the overlay's own
// import, a live game's end, or another process (`kvn-overlay --import-logs`).
// The core answers a version text that changes with every write; the window asks
// for it now and then while open, and whenever it is shown or focused again.
import { invoke } from "../../bridge/bridge";

export const VERSION_POLL_MS = 3000;

/** Calls `onChange` when the store's version differs from the one seen before. Returns a stop function. */
export function watchHistoryVersion(onChange: () => void, pollMs = VERSION_POLL_MS): () => void {
  let last: string | null = null;
  let stopped = false;
  const check = () => {
    invoke<unknown>("get_history_version").then(
      (v) => {
        if (stopped || typeof v !== "string") return;
        if (last !== null && v !== last) onChange();
        last = v;
      },
      () => {},
    );
  };
  const onShown = () => {
    if (document.visibilityState !== "hidden") check();
  };
  check();
  const timer = setInterval(check, pollMs);
  window.addEventListener("focus", onShown);
  document.addEventListener("visibilitychange", onShown);
  return () => {
    stopped = true;
    clearInterval(timer);
    window.removeEventListener("focus", onShown);
    document.removeEventListener("visibilitychange", onShown);
  };
}
