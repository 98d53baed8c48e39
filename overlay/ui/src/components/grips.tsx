import { startDragging, startResizeDragging } from "../bridge/bridge";
import { uiText } from "../text/uiText";

export function DragHandle() {
  return (
    <div
      title="Drag to move"
      aria-label="Drag handle"
      role="button"
      class="grid shrink-0 cursor-grab grid-cols-2 gap-[3px] opacity-40 transition hover:opacity-80"
      onMouseDown={(e) => {
        e.preventDefault();
        startDragging();
      }}
    >
      {Array.from({ length: 6 }, (_, i) => (
        <span key={i} class="block h-[3px] w-[3px] rounded-full bg-text-main" />
      ))}
    </div>
  );
}

export function ResizeGrip() {
  return (
    <div
      title="Drag to resize"
      aria-label="Resize handle"
      role="button"
      class="absolute right-0 bottom-0 flex h-3 w-3 cursor-nwse-resize items-end justify-end p-[2px] opacity-40 transition hover:opacity-90"
      onMouseDown={(e) => {
        e.preventDefault();
        startResizeDragging();
      }}
    >
      <svg width="8" height="8" viewBox="0 0 8 8" fill="none">
        <path d="M7 1v6H1" stroke="currentColor" stroke-width="1.5" />
      </svg>
    </div>
  );
}

export function SiteFooter() {
  return (
    <div
      data-testid="site-footer"
      class="relative mt-2 flex items-center justify-center gap-1.5 border-t border-border-subtle pt-1.5 pb-0.5"
    >
      <span class="h-1 w-1 rounded-full bg-accent-gold" />
      <span class="text-[10px] font-semibold tracking-[0.08em] text-text-dim">{uiText.site}</span>
      <ResizeGrip />
    </div>
  );
}
