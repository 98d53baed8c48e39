// Test doubles shared by the UI's unit tests: a fake shell bridge and a fake web service.
import { vi } from "vitest";
import type { KvnBridge } from "../bridge/bridge";

type Handler = (payload: unknown) => void;

export interface FakeBridge {
  /** The installed window.__KVN__, for spying on its window calls. */
  bridge: KvnBridge;
  invokes: Array<[string, Record<string, unknown> | undefined]>;
  answers: Map<string, (args?: Record<string, unknown>) => unknown>;
  emit(event: string, payload?: unknown): void;
  remove(): void;
}

/**
 * Installs window.__KVN__ for the window `label`, with the shell's `config`
 * (by default the fake service's address); an answer that throws rejects the
 * command with its message. Commands without an answer get null.
 */
export function installBridge(
  label = "main",
  config: KvnBridge["config"] = { serviceBase: "https://svc.test" },
): FakeBridge {
  const handlers = new Map<string, Set<Handler>>();
  const bridge: KvnBridge = {
    invoke: async (cmd, args) => {
      fake.invokes.push([cmd, args]);
      const answer = fake.answers.get(cmd);
      return answer ? answer(args) : null;
    },
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)?.delete(handler);
    },
    convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    window: {
      label,
      scaleFactor: async () => 1,
      innerSize: async () => ({ width: 340, height: 600 }),
      setSize: async () => {},
      startDragging: async () => {},
      startResizeDragging: async () => {},
    },
    config,
  };
  const fake: FakeBridge = {
    bridge,
    invokes: [],
    answers: new Map(),
    emit: (event, payload = null) => [...(handlers.get(event) ?? [])].forEach((h) => h(payload)),
    remove: () => {
      delete window.__KVN__;
    },
  };
  window.__KVN__ = bridge;
  return fake;
}

/** The invokes of one command. */
export function commands(fake: FakeBridge, cmd: string) {
  return fake.invokes.filter(([c]) => c === cmd);
}

export interface FakeService {
  requests: string[];
  /**
   * Path (without base and query) → JSON answer, a status number, a pending
   * promise, or an Error (the service cannot be reached).
   */
  routes: Map<string, unknown>;
}

export function installService(): FakeService {
  const svc: FakeService = { requests: [], routes: new Map() };
  vi.stubGlobal("fetch", async (input: string | URL) => {
    const url = new URL(String(input));
    svc.requests.push(String(input).slice(url.origin.length));
    let answer = svc.routes.get(url.pathname);
    if (answer instanceof Promise) answer = await answer;
    if (answer instanceof Error) throw answer;
    if (answer === undefined) return new Response("{}", { status: 404 });
    if (typeof answer === "number") return new Response("{}", { status: answer });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return svc;
}

export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
