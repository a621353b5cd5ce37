// The settings slot: the settings dialog with its tabs loads the first time it opens and
// stays mounted from then on, as the dialog expects (it notices its own closing).
import { pagePart, usePagePart } from '../bridge/pagePart';
import type { WorkspaceSlotProps } from '../contracts/workspaceSlots';

const settingsHost = pagePart('settings', () => import('./SettingsHost').then((module) => module.SettingsHost));

export function LazySettingsHost(props: WorkspaceSlotProps['settings']) {
  const SettingsHost = usePagePart(settingsHost, props.open, props.onClose);
  return SettingsHost ? <SettingsHost {...props} /> : null;
}
