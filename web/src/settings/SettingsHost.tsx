// The settings dialog in the workspace's settings slot: open on the tab the workspace asks
// for, with the workspace's settings, runtime status and refreshes.
import { openFeedbackDialog } from '../account/feedbackOverlay';
import { refreshModelCatalog } from '../stores/backendRefresh';
import { useWorkspace, workspaceStore } from '../stores/workspaceStore';
import type { WorkspaceSlotProps } from '../workspace/workspaceSlots';
import { SettingsDialog } from './SettingsDialog';
import { settingsTab } from './settingsTabs';

// The workspace's runtime status refresh, installed by the part of the workspace that
// polls After Effects.
let refreshRuntimeStatus: (() => void) | undefined;

export function installRuntimeStatusRefresh(refresh: (() => void) | undefined): void {
  refreshRuntimeStatus = refresh;
}

export function SettingsHost({ open, tab, onClose }: WorkspaceSlotProps['settings']) {
  const settings = useWorkspace((state) => state.settings);
  const runtimeStatus = useWorkspace((state) => state.runtimeStatus);
  const updateSettings = useWorkspace((state) => state.updateSettings);
  return (
    <SettingsDialog
      open={open}
      initialTab={settingsTab(tab).id}
      settings={settings}
      runtimeStatus={runtimeStatus}
      onClose={onClose}
      updateSettings={updateSettings}
      onOpenFeedback={() => {
        onClose();
        openFeedbackDialog();
      }}
      refreshModelCatalog={() => void refreshModelCatalog(workspaceStore())}
      refreshRuntimeStatus={refreshRuntimeStatus}
    />
  );
}
