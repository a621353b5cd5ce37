// How every settings tab calls Kiv-Server, and the sentence it shows when a call fails.
import {
  classifyFailureText,
  failureText,
  failureTextSignals,
  isAuthRequiredError,
  isInsufficientCreditsError,
  isRetryableError,
  isTimeoutError,
  KivBackendCommandError,
  SESSION_REFUSED_WORDS,
  type FailureClass,
  type TextSignals,
} from '../bridge/backendError';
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

// Words of a failure's text, in the order the settings tabs read them: the sign-in words
// without the claim of a session, then the classifier's own words for the other classes.
const SETTINGS_TEXT_SIGNALS: TextSignals = [
  ['sign_in', new RegExp(`${SESSION_REFUSED_WORDS}|Unauthorized|\\b401\\b`, 'i')],
  ...failureTextSignals('credits', 'incomplete', 'server_error', 'rejected'),
];

const TEXT_KEYS: Partial<Record<FailureClass, string>> = {
  sign_in: 'settings.error.sessionExpired',
  credits: 'settings.error.insufficientCredits',
  incomplete: 'settings.error.serverIncomplete',
  server_error: 'settings.error.serverUnavailable',
  rejected: 'settings.error.serverRejected',
};

// The sentence for a failure: the envelope's meaning first, then the words of its text; a
// failure of no known kind shows its own text.
export function settingsFailureText(error: unknown): string {
  if (isAuthRequiredError(error)) return t('settings.error.sessionExpired');
  if (isInsufficientCreditsError(error)) return t('settings.error.insufficientCredits');
  if (isTimeoutError(error) || isRetryableError(error)) return t('settings.error.serverUnavailable');
  if (error instanceof KivBackendCommandError && error.status !== null && error.status >= 400 && error.status <= 499) {
    return t('settings.error.serverRejected');
  }
  const key = TEXT_KEYS[classifyFailureText(error, SETTINGS_TEXT_SIGNALS)];
  return key ? t(key) : failureText(error);
}

// A failed status: the sentence, with the technical detail for developer mode.
export function failedStatus(messageKey: string, error: unknown, retry?: () => void): SettingsStatus {
  return { tone: 'error', message: t(messageKey), detail: settingsFailureText(error), retry };
}
