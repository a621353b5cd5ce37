// Puts the settings dialog, loaded the first time it opens, into the workspace's settings slot.
import { installWorkspaceSlot } from '../contracts/workspaceSlots';
import { LazySettingsHost } from './LazySettingsHost';

export function installSettingsScreen(): void {
  installWorkspaceSlot('settings', LazySettingsHost);
}
