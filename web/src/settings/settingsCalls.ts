// How every settings tab calls Kiv-Server, and the sentence it shows when a call fails.
import { classifyFailure, failureText, toBackendError, type FailureClass } from '../bridge/backendError';
import { authSource, type BackendCommandConfig } from '../bridge/authSource';
import { buildBackendConfig } from '../stores/backendConfig';
import { retryWithNewSession } from '../stores/sessionRetry';
import type { WorkspaceSettings } from '../stores/settings';
import { t } from '../texts/t';

export type SettingsTone = 'idle' | 'checking' | 'ok' | 'error';

export interface SettingsStatus {
  tone: SettingsTone;
  message: string;
  detail?: string;
  retry?: () => void;
}

export const IDLE_STATUS: SettingsStatus = { tone: 'idle', message: '' };

// The tabs' configuration: the workspace's, without the image-reuse preference.
export function settingsBackendConfig(settings: WorkspaceSettings): BackendCommandConfig {
  const config = buildBackendConfig(settings);
  delete config.imageReuseEnabled;
  return config;
}

// Without a session the call is not made; a refused session is renewed once.
export async function withSettingsSessionRetry<T>(
  settings: WorkspaceSettings,
  signInText: string,
  call: (config: BackendCommandConfig) => Promise<T>,
): Promise<T> {
  if (!authSource().accessToken()) throw new Error(signInText);
  return retryWithNewSession(() => settingsBackendConfig(settings), call);
}

const FAILURE_KEYS: Partial<Record<FailureClass, string>> = {
  sign_in: 'settings.error.sessionExpired',
  credits: 'settings.error.insufficientCredits',
  provider_capacity: 'settings.error.serverUnavailable',
  timeout: 'settings.error.serverUnavailable',
  retryable: 'settings.error.serverUnavailable',
  server_error: 'settings.error.serverUnavailable',
  incomplete: 'settings.error.serverIncomplete',
  rejected: 'settings.error.serverRejected',
};

// The sentence for a failure; an envelope's 400 is a rejection like any 4xx, and a failure
// of no known kind shows its own text.
export function settingsFailureText(error: unknown): string {
  const kind = classifyFailure(error);
  const key = kind === 'invalid' && toBackendError(error) ? 'settings.error.serverRejected' : FAILURE_KEYS[kind];
  return key ? t(key) : failureText(error);
}

// A failed status: the sentence, with the technical detail for developer mode.
export function failedStatus(messageKey: string, error: unknown, retry?: () => void): SettingsStatus {
  return { tone: 'error', message: t(messageKey), detail: settingsFailureText(error), retry };
}
