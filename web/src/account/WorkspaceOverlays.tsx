// The dialogs above the live workspace: settings and feedback in the workspace's slots,
// and the account dialogs.
import { useWorkspace } from '../stores/workspaceStore';
import { WorkspaceSlot } from '../workspace/workspaceSlots';
import { AccountOverlays } from './AccountOverlays';

export function WorkspaceOverlays() {
  const settingsOpen = useWorkspace((state) => state.isSettingsOpen);
  const settingsTab = useWorkspace((state) => state.settingsTab);
  const setSettingsOpen = useWorkspace((state) => state.setSettingsOpen);
  return (
    <>
      <WorkspaceSlot name="settings" open={settingsOpen} tab={settingsTab} onClose={() => setSettingsOpen(false)} />
      <WorkspaceSlot name="feedback" open={false} onClose={() => {}} />
      <AccountOverlays />
    </>
  );
}
