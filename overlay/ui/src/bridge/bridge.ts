// The desktop shell injects window.__KVN__ before the document runs. In a plain
// browser it is absent and every operation falls back to browser behaviour.

export interface KvnWindow {
  label: string;
  scaleFactor(): Promise<number>;
  innerSize(): Promise<{ width: number; height: number }>;
  setSize(size: { width: number; height: number }): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(): Promise<void>;
}

export interface KvnConfig {
  serviceBase?: string;
  cardImageServiceBase?: string;
  renderCdnBase?: string;
  /** The shell applies the chosen opacity to the window itself. */
  windowOpacity?: boolean;
}

export interface KvnBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
  window: KvnWindow;
  config?: KvnConfig;
}

declare global {
  interface Window {
    __KVN__?: KvnBridge;
  }
}

export function bridge(): KvnBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KVN__;
}

export function hasBridge(): boolean {
  return bridge() !== undefined;
}

export class NoBridgeError extends Error {
  constructor() {
    super("no shell bridge");
  }
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new NoBridgeError());
  try {
    return b.invoke(cmd, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Fire and forget: the outcome is not awaited and a failure is ignored. */
export function invokeQuiet(cmd: string, args?: Record<string, unknown>): void {
  invoke(cmd, args).catch(() => {});
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(new NoBridgeError());
  try {
    return b.listen(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Subscribes and returns a remover that may be called at once: the removal then
 * waits until the subscription is established. A failed subscription is ignored.
 */
export function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  let removed = false;
  const pending = listen(event, (payload) => {
    if (!removed) handler(payload);
  }).catch(() => undefined);
  return () => {
    removed = true;
    void pending.then((unlisten) => {
      try {
        unlisten?.();
      } catch {
        // the shell may already have dropped it
      }
    });
  };
}

export function convertFileSrc(path: string): string | null {
  const b = bridge();
  return b ? b.convertFileSrc(path) : null;
}

export function windowLabel(): string {
  try {
    return bridge()?.window.label ?? "";
  } catch {
    return "";
  }
}

function windowOp(op: (w: KvnWindow) => Promise<unknown>): void {
  const b = bridge();
  if (!b) return;
  try {
    op(b.window).catch(() => {});
  } catch {
    // window requests are fire-and-forget
  }
}

export function startDragging(): void {
  windowOp((w) => w.startDragging());
}

export function startResizeDragging(): void {
  windowOp((w) => w.startResizeDragging());
}

/** Opens a secondary window; without the shell, the document opens in a browser window. */
export function openCompWindow(slug: string): void {
  invoke("open_comp_window", { slug }).catch(() => {
    window.open(`?comp=${encodeURIComponent(slug)}`, "_blank");
  });
}

export function openPoolWindow(): void {
  invoke("open_pool_window").catch(() => {
    window.open("?pool=1", "_blank");
  });
}

export function openHistoryWindow(): void {
  invoke("open_history_window").catch(() => {
    window.open("?history=1", "_blank");
  });
}

export function closeOverlayWindow(): void {
  if (hasBridge()) invokeQuiet("close_overlay_window");
  else window.close();
}
