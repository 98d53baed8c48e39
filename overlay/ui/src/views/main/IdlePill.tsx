// Between matches the overlay is only this pill. It leads to the settings page,
// so a new player can link an account, change the look or quit without a match.
// Lines about the idle state (log folder, logging) go under the pill as children.
import type { ComponentChildren } from "preact";
import { CompactPill } from "../../components/widgets";
import { uiText } from "../../text/uiText";

export function IdlePill({
  onOpenSettings,
  children,
}: {
  onOpenSettings: () => void;
  children?: ComponentChildren;
}) {
  return (
    <div data-testid="idle-view" class="inline-flex flex-col items-start gap-1">
      <CompactPill status={uiText.idle} title={uiText.openSettings} onClick={onOpenSettings} />
      {children}
    </div>
  );
}
