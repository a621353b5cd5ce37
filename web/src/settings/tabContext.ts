// What the settings dialog gives every tab: the settings, the shared remote values and the
// panel's install state.
import type { RuntimeStatus } from '../contracts/workspaceState';
import type { WorkspaceSettings } from '../stores/settings';
import type { PanelExtensionStatus } from '../account/panelStatus';
import type { PanelState } from './panelState';
import type { SettingsStatus } from './settingsCalls';

export interface TabContext {
  settings: WorkspaceSettings;
  updateSettings: (partial: Partial<WorkspaceSettings>) => void;
  runtimeStatus: RuntimeStatus;
  refreshRuntimeStatus?: () => void;
  refreshModelCatalog?: () => void;
  remoteConfig?: Record<string, unknown>;
  remoteConfigStatus: SettingsStatus;
  profile: unknown;
  // Reads the profile again, joining the dialog's read when one is running.
  readProfile: () => Promise<unknown>;
  panelStatus?: PanelExtensionStatus;
  panel: PanelState;
}
