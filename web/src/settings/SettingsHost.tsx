// The settings dialog in the workspace's settings slot: open on the tab the workspace asks
// for, with the workspace's settings, runtime status and refreshes.
import { openFeedbackDialog } from '../account/feedbackOverlay';
import { refreshModelCatalog } from '../contracts/backendRefresh';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import type { WorkspaceSlotProps } from '../contracts/workspaceSlots';
import { SettingsDialog } from './SettingsDialog';
import { settingsTab } from '../account/settingsTabs';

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
      refreshRuntimeStatus={() => void workspaceStore().getState().refreshRuntimeStatus()}
    />
  );
}
