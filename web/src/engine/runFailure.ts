// The failure record of a run that ended in an error: fixed texts and the recovery actions
// the failure card offers, chosen by what the failure says about itself.
import {
  failureText,
  isAuthRequiredError,
  isInsufficientCreditsError,
  isRetryableError,
  isTimeoutError,
  KivBackendCommandError,
} from '../bridge/backendError';
import { t } from '../texts/t';
import type { JsonObject } from '../stores/values';

export interface RunFailure {
  title: string;
  message: string;
  recoveryActions: string[];
  code?: string;
  httpStatus?: number;
  credits?: { balance?: number; minimumRequired?: number };
  kind?: 'failed' | 'cancelled';
  [other: string]: unknown;
}

const SIGN_IN_TEXT = /kiv_login_required|kiv_session_required|kiv_session_invalid|Kiv login is required|\b401\b/i;

function creditsOf(details: Record<string, unknown> | undefined): RunFailure['credits'] | undefined {
  if (!details) return undefined;
  const credits: NonNullable<RunFailure['credits']> = {};
  if (typeof details.balance === 'number') credits.balance = details.balance;
  if (typeof details.minimumRequired === 'number') credits.minimumRequired = details.minimumRequired;
  return Object.keys(credits).length > 0 ? credits : undefined;
}

const signIn = (): RunFailure => ({ title: t('errors.signIn.title'), message: t('errors.signIn.message'), recoveryActions: ['Open Settings', 'Retry'] });

export function runFailureFromError(error: unknown): RunFailure {
  if (isInsufficientCreditsError(error)) {
    const backend = error as KivBackendCommandError;
    const failure: RunFailure = {
      title: t('errors.credits.title'),
      message: t('errors.credits.message'),
      recoveryActions: ['Open Settings', 'Retry'],
      code: 'insufficient_credits',
      httpStatus: backend.status ?? 402,
    };
    const credits = creditsOf(backend.details);
    if (credits) failure.credits = credits;
    return failure;
  }
  if (isAuthRequiredError(error)) return signIn();
  if (error instanceof KivBackendCommandError && error.code === 'provider_capacity_exhausted') {
    return {
      title: t('errors.provider.capacity.title'),
      message: t('errors.provider.capacity.message'),
      recoveryActions: ['Retry'],
      code: error.code,
      httpStatus: error.status ?? 503,
    };
  }
  if (isTimeoutError(error) || isRetryableError(error)) {
    return { title: t('errors.serverUnavailable.title'), message: t('errors.serverUnavailable.message'), recoveryActions: ['Retry', 'Open Settings'] };
  }
  const text = failureText(error);
  if (SIGN_IN_TEXT.test(text)) return signIn();
  return { title: t('errors.taskFailed.title'), message: text, recoveryActions: ['Retry', 'Open Settings', 'Run AE diagnostics'] };
}

export function isAuthOrCreditsFailure(error: unknown): boolean {
  return isAuthRequiredError(error) || isInsufficientCreditsError(error) || SIGN_IN_TEXT.test(failureText(error));
}

// The "task.failed" conversation event of a failure record.
export function failureEvent(failure: RunFailure, extra: JsonObject = {}): JsonObject {
  return { type: 'task.failed', error: { ...failure, ...extra, completedAt: new Date().toISOString() } };
}
