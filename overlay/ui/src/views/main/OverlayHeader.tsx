import { openHistoryWindow } from "../../bridge/bridge";
import { DragHandle } from "../../components/grips";
import { BarIcon, CrossIcon, GearIcon, IconButton, ReloadIcon } from "../../components/widgets";
import { uiText } from "../../text/uiText";

export interface HeaderActions {
  onCompact: () => void;
  onSettings: () => void;
  onReload: () => void;
  onQuit: () => void;
}

export function OverlayHeader({
  state,
  techLevel,
  actions,
}: {
  state: string;
  techLevel?: number;
  actions: HeaderActions;
}) {
  return (
    // Where the names and the buttons do not fit on one line (a large UI scale
    // in a narrow window) the buttons go to a second line, at the right.
    <div class="flex flex-wrap items-center gap-x-1.5 gap-y-1 border-b border-border-subtle px-2 py-1.5">
      <DragHandle />
      <span class="min-w-0 truncate text-[11px] font-bold tracking-[0.14em] whitespace-nowrap text-accent-gold uppercase">
        {uiText.brand}
      </span>
      <span class="h-3 w-px shrink-0 bg-border-subtle" />
      <span
        data-testid="state-text"
        class="min-w-0 truncate text-[11px] whitespace-nowrap text-text-dim uppercase"
      >
        {state}
      </span>
      <span class="ml-auto flex shrink-0 items-center gap-0.5">
        {techLevel != null && techLevel > 0 && (
          <span data-testid="tier" class="tabular mr-1 text-[12px] font-semibold text-text-dim">
            T{techLevel}
          </span>
        )}
        <IconButton title="Match history" label="History" onClick={openHistoryWindow}>
          <HistoryIcon />
        </IconButton>
        <IconButton title="Reload overlay" label="Reload" onClick={actions.onReload}>
          <ReloadIcon />
        </IconButton>
        <IconButton title="Settings" label="Settings" onClick={actions.onSettings}>
          <GearIcon />
        </IconButton>
        <IconButton title="Compact" label="Compact" onClick={actions.onCompact}>
          <BarIcon />
        </IconButton>
        <IconButton
          title="Quit Korvane"
          label="Quit"
          onClick={actions.onQuit}
          class="hover:bg-[oklch(64.5%_0.246_16.439/0.25)] hover:text-[oklch(81%_0.117_11.638)]"
        >
          <CrossIcon />
        </IconButton>
      </span>
    </div>
  );
}

function HistoryIcon() {
  return (
    <svg width="11" height="11" viewBox="0 0 12 12" fill="none">
      <circle cx="6" cy="6" r="4.6" stroke="currentColor" stroke-width="1.4" />
      <path d="M6 3.4V6l1.8 1.2" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
    </svg>
  );
}
