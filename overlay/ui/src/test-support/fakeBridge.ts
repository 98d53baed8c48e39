// A stand-in for the shell's window.__KVN__ in unit tests: records invokes,
// answers from a table and lets a test emit events.
import type { KvnBridge } from "../bridge/bridge";

export interface FakeBridge {
  bridge: KvnBridge;
  invokes: { cmd: string; args: Record<string, unknown> }[];
  answers: Record<string, (args: Record<string, unknown>) => unknown>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  sizes: { width: number; height: number }[];
}

export function installFakeBridge(label = "main"): FakeBridge {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeBridge = {
    invokes: [],
    sizes: [],
    answers: {
      get_settings: () => ({ opacity: 1, font_scale: 1 }),
      get_sync_config: () => ({ token: null, enabled: false }),
    },
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
    listeners: (event) => handlers.get(event)?.size ?? 0,
    bridge: undefined as unknown as KvnBridge,
  };
  fake.bridge = {
    async invoke(cmd, args = {}) {
      fake.invokes.push({ cmd, args });
      const answer = fake.answers[cmd];
      if (!answer) return null;
      return answer(args);
    },
    async listen(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    window: {
      label,
      scaleFactor: async () => 1,
      innerSize: async () => ({ width: 340, height: 400 }),
      setSize: async (s) => {
        fake.sizes.push(s);
      },
      startDragging: async () => {},
      startResizeDragging: async () => {},
    },
  };
  window.__KVN__ = fake.bridge;
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__KVN__;
}

export function commands(fake: FakeBridge, cmd: string) {
  return fake.invokes.filter((i) => i.cmd === cmd);
}
