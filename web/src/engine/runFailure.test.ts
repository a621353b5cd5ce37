import { describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { isAuthOrCreditsFailure, runFailureFromError } from './runFailure';

const backend = (code: string, status: number | null = null, retryable = false, details?: Record<string, unknown>) =>
  new KivBackendCommandError({ code, message: `${code} message`, status, retryable, details });

describe('run failure records', () => {
  it.each([
    ['credits', backend('insufficient_credits', null, false, { balance: 2, minimumRequired: 5 }),
      { title: 'Not enough Credits', recoveryActions: ['Open Settings', 'Retry'], code: 'insufficient_credits', httpStatus: 402, credits: { balance: 2, minimumRequired: 5 } }, true],
    ['401', backend('whatever', 401), { title: 'Sign in again', recoveryActions: ['Open Settings', 'Retry'] }, true],
    ['session code', backend('kiv_session_expired'), { title: 'Sign in again' }, true],
    ['capacity', backend('provider_capacity_exhausted'), { title: 'Model service unavailable', message: 'Please notify the administrator.', recoveryActions: ['Retry'], httpStatus: 503 }, false],
    ['time-out', backend('request_timeout'), { title: 'Kiv-Server is temporarily unavailable', recoveryActions: ['Retry', 'Open Settings'] }, false],
    ['retryable', backend('bad_gateway', 502, true), { title: 'Kiv-Server is temporarily unavailable' }, false],
    ['login text', new Error('kiv_login_required: sign in'), { title: 'Sign in again' }, true],
    ['plain', new Error('Harness startup timed out'),
      { title: 'Task Failed', message: 'Harness startup timed out', recoveryActions: ['Retry', 'Open Settings', 'Run AE diagnostics'] }, false],
  ])('%s', (_name, error, expected, authOrCredits) => {
    expect(runFailureFromError(error)).toMatchObject(expected);
    expect(isAuthOrCreditsFailure(error)).toBe(authOrCredits);
  });
});
