// The settings dialog as the live workspace shows it: open while the workspace says so,
// on the tab it was opened on.
import { refreshModelCatalog } from '../stores/backendRefresh';
import { useWorkspace, workspaceStore } from '../stores/workspaceStore';
import { closeSettings, useSettingsOverlay } from './settingsOverlay';
import { SettingsDialog } from './SettingsDialog';

export interface SettingsHostProps {
  onOpenFeedback?: () => void;
  refreshRuntimeStatus?: () => void;
}

export function SettingsHost({ onOpenFeedback, refreshRuntimeStatus }: SettingsHostProps) {
  const open = useWorkspace((state) => state.isSettingsOpen);
  const settings = useWorkspace((state) => state.settings);
  const runtimeStatus = useWorkspace((state) => state.runtimeStatus);
  const updateSettings = useWorkspace((state) => state.updateSettings);
  const initialTab = useSettingsOverlay((state) => state.initialTab);
  const openCount = useSettingsOverlay((state) => state.openCount);
  return (
    <SettingsDialog
      open={open}
      initialTab={initialTab}
      openCount={openCount}
      settings={settings}
      runtimeStatus={runtimeStatus}
      onClose={closeSettings}
      updateSettings={updateSettings}
      onOpenFeedback={
        onOpenFeedback &&
        (() => {
          closeSettings();
          onOpenFeedback();
        })
      }
      refreshModelCatalog={() => void refreshModelCatalog(workspaceStore())}
      refreshRuntimeStatus={refreshRuntimeStatus}
    />
  );
}
