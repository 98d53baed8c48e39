import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { hasBridge, invoke } from "../../bridge/bridge";
import { uiText } from "../../text/uiText";
import { chooseGameFolder } from "../settings/GameFolderEntry";

/** Why the overlay has nothing to show, as "get_log_status" answers it. */
export interface LogStatus {
  state: "not_found" | "logging_off" | "waiting" | "following";
  detail?: string;
  folder?: string;
  /** not_found: where the game was looked for. */
  looked?: string;
}

/** How often the idle line asks again: the game may be installed or started. */
export const LOG_STATUS_POLL_MS = 3000;

function asStatus(v: unknown): LogStatus | null {
  if (!v || typeof v !== "object") return null;
  const s = v as Partial<LogStatus>;
  const known = ["not_found", "logging_off", "waiting", "following"];
  return typeof s.state === "string" && known.includes(s.state) ? (s as LogStatus) : null;
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function statusText(s: LogStatus): string {
  switch (s.state) {
    case "not_found":
      return uiText.gameNotFound;
    case "logging_off":
      return s.detail === "size_cap" ? uiText.logSizeCapped : uiText.loggingOff;
    case "waiting":
      return uiText.waitingForGame;
    case "following":
      return `${uiText.following} ${baseName(s.folder ?? "")}`;
  }
}

/** The one action the idle line offers for its state. */
function IdleAction(props: {
  testId: string;
  busy: boolean;
  onClick: () => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      class="ml-auto shrink-0 rounded-full border border-accent-gold px-2 py-0.5 text-[10px] font-bold text-accent-gold transition hover:bg-surface-high disabled:opacity-50"
      disabled={props.busy}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** The idle state's one line: what keeps the overlay from following a game. */
export function IdleStatus() {
  const [status, setStatus] = useState<LogStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    if (!hasBridge()) return;
    let stopped = false;
    const ask = () =>
      invoke("get_log_status").then(
        (v) => !stopped && setStatus(asStatus(v)),
        () => {},
      );
    void ask();
    const timer = setInterval(() => void ask(), LOG_STATUS_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);

  if (!status) return null;

  const choose = () => {
    setBusy(true);
    chooseGameFolder().then(
      (r) => {
        setBusy(false);
        const next = asStatus(r?.status);
        if (next) setStatus(next);
      },
      (e: unknown) => {
        setBusy(false);
        const why = e instanceof Error ? e.message : String(e);
        setResult({ ok: false, text: `${uiText.gameFolderNotUsed}: ${why}` });
      },
    );
  };

  const enable = () => {
    setBusy(true);
    invoke<{ changed?: boolean; status?: unknown }>("enable_logging").then(
      (r) => {
        setBusy(false);
        setResult({ ok: true, text: r?.changed ? uiText.loggingEnabled : uiText.loggingAlreadyOn });
        const next = asStatus(r?.status);
        if (next) setStatus(next);
      },
      (e: unknown) => {
        setBusy(false);
        const why = e instanceof Error ? e.message : String(e);
        setResult({ ok: false, text: `${uiText.loggingNotEnabled}: ${why}` });
      },
    );
  };

  return (
    <div
      data-testid="idle-status"
      data-state={status.state}
      class="flex max-w-[320px] flex-col gap-1 rounded-lg border border-border-subtle bg-[rgba(30,32,36,0.92)] px-3 py-1.5 text-[11px] text-text-dim"
    >
      <div class="flex items-center gap-2">
        <span
          data-testid="idle-status-text"
          class="min-w-0 truncate"
          title={status.folder || undefined}
        >
          {statusText(status)}
        </span>
        {status.state === "logging_off" && (
          <IdleAction testId="enable-logging" busy={busy} onClick={enable}>
            {uiText.enableLogging}
          </IdleAction>
        )}
        {status.state === "not_found" && (
          <IdleAction testId="choose-game-folder" busy={busy} onClick={choose}>
            {uiText.chooseGameFolder}
          </IdleAction>
        )}
      </div>
      {status.state === "not_found" && (
        <div data-testid="idle-status-hint" class="text-[10px] leading-snug">
          {status.looked ? `${uiText.lookedIn} ${status.looked}. ` : ""}
          {uiText.gameNotFoundHint}
        </div>
      )}
      {result && (
        <div
          data-testid="enable-logging-result"
          data-ok={String(result.ok)}
          class={result.ok ? "text-accent-green" : "text-rank-bad"}
        >
          {result.text}
        </div>
      )}
    </div>
  );
}
