// What the sidebar's update button shows for an update state, or nothing when it is hidden.
import type { UpdateStatus } from '../settings/updatePort';

export interface UpdateButtonModel {
  kind: 'restart' | 'busy' | 'download';
  labelKey: string;
  params?: Record<string, string | number>;
}

const SHOWN = new Set(['available', 'waiting_for_idle', 'downloading', 'verifying', 'installed']);
const BUSY = new Set(['waiting_for_idle', 'downloading', 'verifying']);

export function updateButtonModel(state: UpdateStatus): UpdateButtonModel | undefined {
  if (!SHOWN.has(state.status)) return undefined;
  if (state.status === 'installed' && state.restartRequired === true) return { kind: 'restart', labelKey: 'sidebar.update.restartApp' };
  if (BUSY.has(state.status)) {
    if (state.status === 'waiting_for_idle') return { kind: 'busy', labelKey: 'sidebar.update.waitingForAgent' };
    if (typeof state.percent === 'number' && Number.isFinite(state.percent)) {
      return { kind: 'busy', labelKey: 'sidebar.update.installingProgress', params: { percent: Math.round(state.percent) } };
    }
    return { kind: 'busy', labelKey: 'sidebar.update.installing' };
  }
  const version = state.update?.version;
  if (typeof version === 'string' && version.trim() !== '') return { kind: 'download', labelKey: 'sidebar.update.downloadVersion', params: { version } };
  return { kind: 'download', labelKey: 'sidebar.update.download' };
}
