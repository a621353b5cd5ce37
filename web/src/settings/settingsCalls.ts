// How every settings tab calls Kiv-Server, and the sentence it shows when a call fails.
import {
  failureText,
  isAuthFailureLoose,
  isAuthRequiredError,
  isInsufficientCreditsError,
  isRetryableError,
  isTimeoutError,
  KivBackendCommandError,
} from '../bridge/backendError';
import { authSource, type BackendCommandConfig } from '../bridge/authSource';
import { buildBackendConfig } from '../stores/backendConfig';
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

function isAuthenticationFailure(error: unknown): boolean {
  return isAuthFailureLoose(error) || /\b401\b/.test(failureText(error));
}

// Without a session the call is not made; a refused session is renewed once (when a refresh
// token exists) and the call repeated with the new tokens.
export async function withSettingsSessionRetry<T>(
  settings: WorkspaceSettings,
  signInText: string,
  call: (config: BackendCommandConfig) => Promise<T>,
): Promise<T> {
  const auth = authSource();
  if (!auth.accessToken()) throw new Error(signInText);
  const config = settingsBackendConfig(settings);
  try {
    return await call(config);
  } catch (error) {
    if (!isAuthenticationFailure(error) || !auth.refreshToken()) throw error;
    await auth.refreshSession(config);
    return call(settingsBackendConfig(settings));
  }
}

const SESSION_WORDS = /kiv_login_required|kiv_session_required|kiv_session_invalid|Unauthorized|\b401\b/i;
const CREDIT_WORDS = /insufficient_credits|\b402\b/i;
const INCOMPLETE_WORDS = /internal_error|fetch failed/i;
const UNAVAILABLE_WORDS = /backend returned 5\d\d|Bad Gateway|Service Unavailable/i;
const REJECTED_WORDS = /backend returned 4\d\d/i;

export function settingsFailureText(error: unknown): string {
  if (isAuthRequiredError(error)) return t('settings.error.sessionExpired');
  if (isInsufficientCreditsError(error)) return t('settings.error.insufficientCredits');
  if (isTimeoutError(error) || isRetryableError(error)) return t('settings.error.serverUnavailable');
  if (error instanceof KivBackendCommandError && error.status !== null && error.status >= 400 && error.status <= 499) {
    return t('settings.error.serverRejected');
  }
  const message = failureText(error);
  if (SESSION_WORDS.test(message)) return t('settings.error.sessionExpired');
  if (CREDIT_WORDS.test(message)) return t('settings.error.insufficientCredits');
  if (INCOMPLETE_WORDS.test(message)) return t('settings.error.serverIncomplete');
  if (UNAVAILABLE_WORDS.test(message)) return t('settings.error.serverUnavailable');
  if (REJECTED_WORDS.test(message)) return t('settings.error.serverRejected');
  return message;
}

// A failed status: the sentence, with the technical detail for developer mode.
export function failedStatus(messageKey: string, error: unknown, retry?: () => void): SettingsStatus {
  return { tone: 'error', message: t(messageKey), detail: settingsFailureText(error), retry };
}
