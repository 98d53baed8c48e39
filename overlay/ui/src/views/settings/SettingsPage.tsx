// The settings page: look, hotkey, window position, and the account link.
import { useEffect, useState } from "preact/hooks";
import { invoke, invokeQuiet } from "../../bridge/bridge";
import { DragHandle, SiteFooter } from "../../components/grips";
import { checkToken } from "../../service/client";
import { Panel, SectionLabel } from "../../components/widgets";
import { appearanceBounds, type AppearanceSettings } from "../../state/appearance";
import type { SyncStatus } from "../../sync/useSyncController";
import { uiText } from "../../text/uiText";
import { colors } from "../../theme/colors";
import { GameFolderEntry } from "./GameFolderEntry";
import { OwnMinGamesEntry } from "./OwnMinGamesEntry";
import { ServiceEntry } from "./ServiceEntry";
import { hotkeyText, percentText, syncStatusLine, type StatusTone } from "./settingsLogic";

export interface SettingsPageProps {
  appearance: AppearanceSettings;
  setAppearance: (a: AppearanceSettings) => void;
  sync: SyncStatus;
  onBack: () => void;
}

const toneColor: Record<StatusTone, string> = {
  bad: colors.rankBad,
  good: colors.rankGood,
  main: colors.textMain,
  dim: colors.textDim,
};

export function SettingsPage({ appearance, setAppearance, sync, onBack }: SettingsPageProps) {
  const status = syncStatusLine(sync);
  // A token kept while the service could not be reached, until a push shows it works.
  const [tokenUnchecked, setTokenUnchecked] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<{ checked?: boolean } | null>("get_sync_config").then(
      (c) => {
        if (live) setTokenUnchecked(c?.checked === false);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const showUnchecked = tokenUnchecked && !(sync.connected && sync.lastSyncOk);
  const buttonClass =
    "w-full rounded-md border border-border-subtle bg-surface-low/60 px-2 py-1.5 text-[12px] transition hover:bg-surface-high";
  return (
    <Panel class="w-[300px] max-w-full px-2 pb-1" data-testid="settings-page">
      <div class="-mx-2 mb-2 flex items-center gap-2 border-b border-border-subtle px-2 py-1.5">
        <DragHandle />
        <span class="text-[11px] font-bold tracking-[0.14em] text-accent-gold uppercase">
          {uiText.brand}
        </span>
        <span class="h-3 w-px bg-border-subtle" />
        <span class="text-[11px] text-text-dim uppercase">{uiText.settings}</span>
        <span class="flex-1" />
        <button
          type="button"
          class="text-[11px] text-text-dim uppercase transition hover:text-text-main"
          onClick={onBack}
        >
          {uiText.back}
        </button>
      </div>

      <SectionLabel>{uiText.appearance}</SectionLabel>
      <SliderRow
        label={uiText.opacity}
        value={appearance.opacity}
        bounds={appearanceBounds.opacity}
        onInput={(opacity) => setAppearance({ ...appearance, opacity })}
      />
      <SliderRow
        label={uiText.uiScale}
        value={appearance.fontScale}
        bounds={appearanceBounds.fontScale}
        onInput={(fontScale) => setAppearance({ ...appearance, fontScale })}
      />

      <div class="mt-2 flex flex-col gap-2 border-t border-border-subtle pt-2">
        <div class="flex items-center justify-between text-[12px]">
          <span class="text-text-dim">
            {uiText.toggleHotkey}
            <span class="block text-[10px] opacity-70" data-testid="hotkey-hint">
              {uiText.hotkeyHint}
            </span>
          </span>
          <kbd
            class="kbd rounded border border-border-subtle bg-surface-low/60 px-1.5 py-0.5 text-[11px]"
            data-testid="hotkey"
          >
            {hotkeyText(navigator.platform ?? "")}
          </kbd>
        </div>
        <button type="button" class={buttonClass} onClick={() => invokeQuiet("reset_frame")}>
          {uiText.resetPosition}
        </button>
        <GameFolderEntry />
        <OwnMinGamesEntry />
      </div>

      <div class="mt-2 flex flex-col gap-2 border-t border-border-subtle pt-2">
        <div class="flex items-center justify-between">
          <SectionLabel class="mb-0">{uiText.webSync}</SectionLabel>
          <span
            class="text-[11px] font-semibold"
            style={{ color: toneColor[status.tone] }}
            data-testid="sync-status"
          >
            {uiText[status.key]}
            {showUnchecked && (
              <span
                class="ml-1 rounded border border-accent-gold/60 px-1 text-[10px] text-accent-gold"
                title={uiText.tokenNotCheckedHint}
                data-testid="token-not-checked"
              >
                {uiText.tokenNotChecked}
              </span>
            )}
          </span>
        </div>
        <SwitchRow label={uiText.syncToWebsite} on={sync.enabled} onToggle={sync.setEnabled} />
        <div class="flex gap-2">
          <button type="button" class={buttonClass} onClick={() => invokeQuiet("open_account")}>
            {uiText.connectAccount}
          </button>
          <button type="button" class={buttonClass} onClick={() => invokeQuiet("open_live_lobby")}>
            {uiText.openLiveLobby}
          </button>
        </div>
        <TokenEntry
          onConnected={(checked) => {
            setTokenUnchecked(!checked);
            sync.setEnabled(true);
          }}
        />
        <ServiceEntry />
      </div>

      <SiteFooter />
    </Panel>
  );
}

function SliderRow({
  label,
  value,
  bounds,
  onInput,
}: {
  label: string;
  value: number;
  bounds: { min: number; max: number; step: number };
  onInput: (v: number) => void;
}) {
  return (
    <div class="flex items-center gap-2 py-1">
      <span class="min-w-16 shrink-0 text-[12px] whitespace-nowrap text-text-dim">{label}</span>
      <input
        type="range"
        aria-label={label}
        class="w-0 min-w-0 flex-1 accent-accent-gold"
        min={bounds.min}
        max={bounds.max}
        step={bounds.step}
        value={value}
        onInput={(e) => onInput(Number((e.currentTarget as HTMLInputElement).value))}
      />
      <span class="tabular min-w-10 shrink-0 text-right text-[12px] font-semibold whitespace-nowrap">
        {percentText(value)}
      </span>
    </div>
  );
}

function SwitchRow({
  label,
  on,
  onToggle,
}: {
  label: string;
  on: boolean;
  onToggle: (v: boolean) => void;
}) {
  return (
    <div class="flex items-center justify-between">
      <span class="text-[12px] text-text-dim">{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        class={`flex h-4 w-7 shrink-0 items-center rounded-full border p-px transition ${
          on ? "border-accent-gold bg-accent-gold" : "border-border-subtle bg-surface-low"
        }`}
        onClick={() => onToggle(!on)}
      >
        {/* Laid out inside the track: a 12 px knob in a 24 px lane. */}
        <span
          data-testid="switch-knob"
          class={`size-3 rounded-full bg-white transition-[margin] ${on ? "ml-3" : "ml-0"}`}
        />
      </button>
    </div>
  );
}

/**
 * Pasting the token by hand; it is never shown back. The service is asked
 * first: a token it does not know never replaces the one kept; one it could
 * not be asked about is kept, marked as not checked.
 */
export function TokenEntry({ onConnected }: { onConnected: (checked: boolean) => void }) {
  const [text, setText] = useState("");
  const [refusal, setRefusal] = useState<"invalid" | "not_accepted" | null>(null);
  const [busy, setBusy] = useState(false);
  const token = text.trim();
  const error = refusal !== null;

  const submit = () => {
    if (token === "" || busy) return;
    setBusy(true);
    void checkToken(token).then((check) => {
      if (check === "rejected") {
        setBusy(false);
        setRefusal("not_accepted");
        return;
      }
      const checked = check === "accepted";
      invoke("set_overlay_token", checked ? { token } : { token, checked: false }).then(
        () => {
          setBusy(false);
          setText("");
          setRefusal(null);
          onConnected(checked);
        },
        () => {
          setBusy(false);
          setRefusal("invalid");
        },
      );
    });
  };

  return (
    <div>
      <div class="flex gap-2">
        <input
          type="text"
          class={`min-w-0 flex-1 rounded-md border bg-surface-low/60 px-2 py-1 text-[12px] outline-none ${
            error ? "border-[#f43f5e]" : "border-border-subtle"
          }`}
          placeholder={uiText.pasteToken}
          aria-label={uiText.pasteToken}
          aria-invalid={error}
          spellcheck={false}
          autocomplete="off"
          autocapitalize="off"
          value={text}
          onInput={(e) => {
            setText((e.currentTarget as HTMLInputElement).value);
            setRefusal(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") submit();
          }}
        />
        <button
          type="button"
          class="rounded-md border border-accent-gold/60 px-2 text-[12px] font-semibold text-accent-gold transition hover:bg-surface-high disabled:opacity-40"
          disabled={token === "" || busy}
          onClick={submit}
        >
          {uiText.connect}
        </button>
      </div>
      <div
        class="mt-1 text-[10px]"
        style={{ color: error ? colors.rankBad : colors.textDim }}
        data-testid="token-hint"
      >
        {refusal === "not_accepted"
          ? uiText.tokenNotAccepted
          : refusal === "invalid"
            ? uiText.tokenInvalid
            : busy
              ? uiText.tokenChecking
              : uiText.pasteTokenHint}
      </div>
    </div>
  );
}
