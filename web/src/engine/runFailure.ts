// The failure record of a run that ended in an error: fixed texts and the recovery actions
// the failure card offers, chosen by what the failure says about itself.
import { classifyFailure, failureText, KivBackendCommandError, toBackendError } from '../bridge/backendError';
import { t } from '../texts/t';
import type { TaskFailedEvent } from '../stores/conversationEvents';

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

function creditsOf(details: Record<string, unknown> | undefined): RunFailure['credits'] | undefined {
  if (!details) return undefined;
  const credits: NonNullable<RunFailure['credits']> = {};
  if (typeof details.balance === 'number') credits.balance = details.balance;
  if (typeof details.minimumRequired === 'number') credits.minimumRequired = details.minimumRequired;
  return Object.keys(credits).length > 0 ? credits : undefined;
}

// The code and status of the server's envelope, so the failure card can tell the cause of
// a record whose texts are the page's own.
function envelopeFacts(backend: KivBackendCommandError | undefined): Pick<RunFailure, 'code' | 'httpStatus'> {
  const facts: Pick<RunFailure, 'code' | 'httpStatus'> = {};
  if (backend) facts.code = backend.code;
  if (typeof backend?.status === 'number') facts.httpStatus = backend.status;
  return facts;
}

const signIn = (backend?: KivBackendCommandError): RunFailure => ({
  title: t('errors.signIn.title'),
  message: t('errors.signIn.message'),
  recoveryActions: ['Open Settings', 'Retry'],
  ...envelopeFacts(backend),
});

// The failure record of each kind of failure; credits need the server's envelope (its
// details carry the balance), any other kind shows the failure's own text.
export function runFailureFromError(error: unknown): RunFailure {
  const backend = toBackendError(error);
  switch (classifyFailure(error)) {
    case 'credits':
      return backend ? creditsFailure(backend) : taskFailed(error);
    case 'sign_in':
      return signIn(backend);
    case 'provider_capacity':
      return {
        title: t('errors.provider.capacity.title'),
        message: t('errors.provider.capacity.message'),
        recoveryActions: ['Retry'],
        code: 'provider_capacity_exhausted',
        httpStatus: backend?.status ?? 503,
      };
    case 'timeout':
    case 'retryable':
      return {
        title: t('errors.serverUnavailable.title'),
        message: t('errors.serverUnavailable.message'),
        recoveryActions: ['Retry', 'Open Settings'],
        ...envelopeFacts(backend),
      };
    default:
      return taskFailed(error);
  }
}

function creditsFailure(backend: KivBackendCommandError): RunFailure {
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

const taskFailed = (error: unknown): RunFailure => ({
  title: t('errors.taskFailed.title'),
  message: failureText(error),
  recoveryActions: ['Retry', 'Open Settings', 'Run AE diagnostics'],
});

// The record of a failure that carries the server's envelope of its cause (a harness step
// that failed on a Kiv-Server call): the record of that cause when the envelope names one
// (sign-in, credits, provider capacity, time-out, a retryable server or network failure),
// else nothing, and the failure keeps its own texts.
export function envelopeCauseFailure(envelope: unknown): RunFailure | undefined {
  const backend = toBackendError(envelope);
  if (!backend) return undefined;
  const kind = classifyFailure(backend);
  return kind === 'sign_in' || kind === 'credits' || kind === 'provider_capacity' || kind === 'timeout' || kind === 'retryable'
    ? runFailureFromError(backend)
    : undefined;
}

export function isAuthOrCreditsFailure(error: unknown): boolean {
  const kind = classifyFailure(error);
  return kind === 'sign_in' || (kind === 'credits' && toBackendError(error) !== undefined);
}

// The "task.failed" conversation event of a failure record.
export function failureEvent(failure: RunFailure, completedAt = new Date().toISOString()): TaskFailedEvent {
  return { type: 'task.failed', error: { ...failure, completedAt } };
}

// The failure event of work outside a run (loading, archiving, a restart): it is created
// and completed at the same moment.
export function stampedFailureEvent(failure: RunFailure, now: string): TaskFailedEvent & { createdAt: string } {
  return { ...failureEvent({ ...failure, kind: 'failed' }, now), createdAt: now };
}
