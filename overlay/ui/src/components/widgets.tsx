import type { ComponentChildren, CSSProperties, HTMLAttributes } from "preact";
import { tribeLabel } from "../text/format";
import { uiText } from "../text/uiText";
import { powerLevelColor, raceColor, tierRingColors, tierTextColors } from "../theme/colors";
import { DragHandle } from "./grips";

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Panel({ class: cls, children, ...rest }: DivProps & { class?: string }) {
  return (
    <div class={`panel ${cls ?? ""}`} {...rest}>
      {children}
    </div>
  );
}

export function SectionLabel({
  children,
  class: cls,
}: {
  children: ComponentChildren;
  class?: string;
}) {
  return <div class={`section-label ${cls ?? ""}`}>{children}</div>;
}

export function CompactPill({
  status,
  onClick,
  title,
}: {
  status: string;
  onClick?: () => void;
  title?: string;
}) {
  return (
    <button
      type="button"
      data-testid="compact-pill"
      title={title}
      class="inline-flex items-center gap-2 rounded-full border border-border-subtle bg-[rgba(30,32,36,0.92)] px-3 py-1.5 backdrop-blur-[10px] transition hover:bg-surface-high"
      onClick={onClick}
    >
      <DragHandle />
      <span class="h-1.5 w-1.5 animate-pulse rounded-full bg-accent-green" />
      <span class="text-[11px] font-bold tracking-[0.1em] text-accent-gold uppercase">
        {uiText.brand}
      </span>
      <span class="text-[11px] tracking-[0.05em] text-text-dim uppercase">{status}</span>
    </button>
  );
}

export function TribeChip({
  tribe,
  onClick,
  title,
  style,
  pressed,
}: {
  tribe: string;
  onClick?: () => void;
  title?: string;
  style?: CSSProperties;
  pressed?: boolean;
}) {
  const c = raceColor(tribe);
  const Tag = onClick ? "button" : "span";
  return (
    <Tag
      type={onClick ? "button" : undefined}
      title={title}
      aria-pressed={onClick ? !!pressed : undefined}
      data-tribe={tribe}
      class="inline-flex items-center gap-1.5 rounded-md border px-1.5 py-0.5 text-[12px] font-medium transition"
      style={{ borderColor: `${c}55`, background: `${c}18`, ...(style ?? {}) }}
      onClick={onClick}
    >
      <span class="h-1.5 w-1.5 rounded-full" style={{ background: c }} />
      {tribeLabel(tribe)}
    </Tag>
  );
}

export function TribeDot({ tribe }: { tribe: string }) {
  return (
    <span
      title={tribeLabel(tribe)}
      data-tribe-dot={tribe}
      class="inline-block h-1.5 w-1.5 shrink-0 rounded-full"
      style={{ background: raceColor(tribe) }}
    />
  );
}

export function PowerLevelBadge({ level }: { level: string | null | undefined }) {
  return (
    <span
      data-testid="power-badge"
      class="inline-flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-[4px] text-[11px] font-black text-[#111317]"
      style={{ background: powerLevelColor(level) }}
    >
      {level ? level : "?"}
    </span>
  );
}

export function FilterChip({
  active,
  color,
  onClick,
  children,
}: {
  active: boolean;
  color: string;
  onClick: () => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      class="inline-flex items-center gap-1.5 rounded-md border px-1.5 py-0.5 text-[12px] font-medium transition"
      style={
        active
          ? { borderColor: color, background: `${color}28`, opacity: 1 }
          : { borderColor: "var(--color-border-subtle)", opacity: 0.6 }
      }
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function TierChip({
  tier,
  active,
  onClick,
}: {
  tier: number;
  active: boolean;
  onClick: () => void;
}) {
  const ring = tierRingColors[tier] ?? "#d8c3ad";
  return (
    <FilterChip active={active} color={ring} onClick={onClick}>
      <span
        class="text-[12px] font-black"
        style={active && tierTextColors[tier] ? { color: tierTextColors[tier] } : undefined}
      >
        T{tier}
      </span>
    </FilterChip>
  );
}

export function IconButton({
  title,
  label,
  onClick,
  class: cls,
  children,
}: {
  title: string;
  label: string;
  onClick: () => void;
  class?: string;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      class={`inline-flex h-5 w-5 shrink-0 items-center justify-center rounded-[4px] text-text-dim transition hover:bg-surface-high ${cls ?? ""}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function CrossIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none">
      <path d="M1 1l8 8M9 1l-8 8" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
    </svg>
  );
}

export function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <IconButton title="Close" label="Close" onClick={onClick}>
      <CrossIcon />
    </IconButton>
  );
}

export function ReloadIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" fill="none">
      <path
        d="M10 6a4 4 0 1 1-1.2-2.85M10 1.5v2.5H7.5"
        stroke="currentColor"
        stroke-width="1.4"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}

export function GearIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" fill="none">
      <circle cx="6" cy="6" r="1.8" stroke="currentColor" stroke-width="1.3" />
      <path
        d="M6 1v1.5M6 9.5V11M1 6h1.5M9.5 6H11M2.5 2.5l1 1M8.5 8.5l1 1M2.5 9.5l1-1M8.5 3.5l1-1"
        stroke="currentColor"
        stroke-width="1.3"
        stroke-linecap="round"
      />
    </svg>
  );
}

export function BarIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none">
      <path d="M2 5h6" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
    </svg>
  );
}
