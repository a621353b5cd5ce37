// Puts the settings dialog into the workspace's settings slot.
import { installWorkspaceSlot } from '../workspace/workspaceSlots';
import { SettingsHost } from './SettingsHost';

export function installSettingsScreen(): void {
  installWorkspaceSlot('settings', SettingsHost);
}
