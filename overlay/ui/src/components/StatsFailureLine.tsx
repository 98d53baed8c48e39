import { failureText, type StatsFailure } from "../service/statsRequest";
import { uiText } from "../text/uiText";

/** One short line saying why a panel has no statistics, with the player's Retry. */
export function StatsFailureLine({
  failure,
  onRetry,
  class: cls,
}: {
  failure: StatsFailure;
  onRetry: () => void;
  class?: string;
}) {
  return (
    <div
      role="status"
      data-testid="stats-failure"
      data-kind={failure.kind}
      class={`flex items-center gap-2 text-[11px] ${cls ?? ""}`}
    >
      <span class="min-w-0 flex-1 truncate text-rank-bad">{failureText(failure)}</span>
      <button
        type="button"
        data-testid="retry"
        class="shrink-0 rounded-[4px] border border-border-subtle px-1.5 py-0.5 text-[10px] font-semibold text-text-main uppercase transition hover:bg-surface-high"
        onClick={onRetry}
      >
        {uiText.retry}
      </button>
    </div>
  );
}
