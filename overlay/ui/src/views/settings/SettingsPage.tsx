// Placeholder until the settings page lands.
import type { AppearanceSettings } from "../../state/appearance";
import type { SyncStatus } from "../../sync/syncController";
import { Panel } from "../../components/widgets";
import { SiteFooter } from "../../components/grips";
import { uiText } from "../../text/uiText";

export interface SettingsPageProps {
  appearance: AppearanceSettings;
  setAppearance: (a: AppearanceSettings) => void;
  sync: SyncStatus;
  onBack: () => void;
}

export function SettingsPage({ onBack }: SettingsPageProps) {
  return (
    <Panel class="w-[300px] p-2">
      <button type="button" onClick={onBack}>
        {uiText.back}
      </button>
      <SiteFooter />
    </Panel>
  );
}
