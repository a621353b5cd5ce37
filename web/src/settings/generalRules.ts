// The General tab's rules: cache sizes, shortcut key caps, and what the About section
// shows for each update state.
import { isObject, nonBlank } from '../stores/values';
import type { SettingsTone } from './settingsCalls';
import type { UpdateStatus } from './updatePort';

type Text = (key: string, params?: Record<string, unknown>) => string;

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

export function formatCacheSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || Number.isNaN(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && value / 1024 >= 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 10 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${SIZE_UNITS[unit]}`;
}

// The app configuration's `features.releaseCheck`; anything but a boolean counts as on.
export function releaseCheckEnabled(remoteConfig: unknown): boolean {
  const features = isObject(remoteConfig) && isObject(remoteConfig.features) ? remoteConfig.features : {};
  return typeof features.releaseCheck === 'boolean' ? features.releaseCheck : true;
}

export interface InsufficientSpace {
  volume: string;
  available: number;
  required: number;
}

const LONG_PATH_PREFIX = '\\\\?\\';

export function parseInsufficientSpace(message: unknown): InsufficientSpace | undefined {
  if (typeof message !== 'string') return undefined;
  let record: unknown;
  try {
    record = JSON.parse(message);
  } catch {
    return undefined;
  }
  if (!isObject(record) || record.code !== 'WINDOWS_UPDATE_INSUFFICIENT_SPACE') return undefined;
  const volume = nonBlank(record.volume);
  const available = record.availableMiB;
  const required = record.requiredMiB;
  if (!volume || !Number.isSafeInteger(available) || (available as number) < 0) return undefined;
  if (!Number.isSafeInteger(required) || (required as number) <= 0) return undefined;
  const shown = volume.startsWith(LONG_PATH_PREFIX) ? volume.slice(LONG_PATH_PREFIX.length) : volume;
  return { volume: shown, available: available as number, required: required as number };
}

export interface AboutStatus {
  tone: SettingsTone;
  message: string;
  detail?: string;
  notesTitle?: string;
}

export function aboutStatus(state: UpdateStatus, releaseCheck: boolean, configDetail: string | undefined, text: Text): AboutStatus {
  if (!releaseCheck) return { tone: 'idle', message: text('settings.general.updateDisabled'), detail: configDetail };
  const version = nonBlank(state.update?.version)?.trim();
  const label = version ? text('settings.update.versionLabel', { version }) : text('settings.update.versionFallback');
  const notes = version ? text('settings.update.notesTitle', { version }) : text('settings.update.notesTitleFallback');
  const message = nonBlank(state.message);
  switch (state.status) {
    case 'checking':
      return { tone: 'checking', message: text('settings.update.status.checking') };
    case 'latest':
      return { tone: 'ok', message: text('settings.update.status.latest') };
    case 'available':
      return { tone: 'ok', message: text('settings.update.status.available', { version: label }), notesTitle: notes };
    case 'waiting_for_idle':
      return { tone: 'checking', message: text('settings.update.status.waitingForIdle'), detail: message, notesTitle: notes };
    case 'downloading':
      return {
        tone: 'checking',
        message:
          typeof state.percent === 'number' && Number.isFinite(state.percent)
            ? text('settings.update.status.downloadingPercent', { version: label, percent: Math.round(state.percent) })
            : text('settings.update.status.downloading', { version: label }),
        notesTitle: notes,
      };
    case 'verifying':
      return { tone: 'checking', message: message ?? text('settings.update.status.installing', { version: label }), notesTitle: notes };
    case 'installed':
      return {
        tone: 'ok',
        message:
          state.restartRequired === false
            ? (message ?? text('settings.update.status.installedAutoRestart', { version: label }))
            : text('settings.update.status.installedRestart', { version: label }),
        notesTitle: notes,
      };
    case 'error': {
      const space = parseInsufficientSpace(state.message);
      if (space) return { tone: 'error', message: text('settings.update.status.insufficientSpace', { ...space }), detail: state.message };
      return { tone: 'error', message: text('settings.update.status.error'), detail: message ?? text('settings.update.status.errorDetail') };
    }
    default:
      return { tone: 'idle', message: text('settings.update.status.idle') };
  }
}

export type UpdateButtonAction = 'restart' | 'install' | 'check';

export interface UpdateButton {
  action: UpdateButtonAction;
  labelKey: string;
  disabled: boolean;
}

const BUSY_STATUSES = new Set(['checking', 'waiting_for_idle', 'downloading', 'verifying', 'installed']);

export function updateButton(state: UpdateStatus): UpdateButton {
  const restart = state.restartRequired === true && (state.status === 'installed' || state.status === 'error');
  const available = state.status !== 'checking' && state.update?.updateAvailable === true;
  const action: UpdateButtonAction = restart ? 'restart' : available ? 'install' : 'check';
  const labelKey = restart ? 'settings.update.restart' : available ? 'settings.general.downloadInstall' : 'settings.update.check';
  return { action, labelKey, disabled: !restart && BUSY_STATUSES.has(state.status) };
}
