import { afterEach, describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { callBackendCommand } from '../bridge/bridge';
import { installAuthSource, type BackendCommandConfig } from '../bridge/authSource';
import { defaultSettings } from '../stores/settings';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { translate } from '../texts/translate';
import { settingsFailureText, withSettingsSessionRetry } from './settingsCalls';

const en = (key: string) => translate('en', key);
const backendError = (fields: Partial<{ code: string; status: number | null; retryable: boolean; message: string }>) =>
  new KivBackendCommandError({ message: 'failed', code: 'x', status: null, retryable: false, ...fields });

describe('settingsFailureText', () => {
  it.each([
    ['401 envelope', backendError({ status: 401 }), 'settings.error.sessionExpired'],
    ['insufficient credits code', backendError({ code: 'insufficient_credits', status: 402 }), 'settings.error.insufficientCredits'],
    ['time-out code', backendError({ code: 'request_timeout' }), 'settings.error.serverUnavailable'],
    ['retryable', backendError({ status: 502, retryable: true }), 'settings.error.serverUnavailable'],
    ['4xx envelope', backendError({ status: 409 }), 'settings.error.serverRejected'],
    ['kiv_session_invalid text', new Error('kiv_session_invalid: gone'), 'settings.error.sessionExpired'],
    ['Unauthorized text', 'unauthorized request', 'settings.error.sessionExpired'],
    ['402 as a word', new Error('status 402 returned'), 'settings.error.insufficientCredits'],
    ['internal_error', new Error('internal_error'), 'settings.error.serverIncomplete'],
    ['fetch failed', new Error('TypeError: fetch failed'), 'settings.error.serverIncomplete'],
    ['backend returned 503', new Error('Kiv-Server backend returned 503'), 'settings.error.serverUnavailable'],
    ['Bad Gateway', new Error('502 Bad Gateway'), 'settings.error.serverUnavailable'],
    ['backend returned 404', new Error('backend returned 404: missing'), 'settings.error.serverRejected'],
  ])('%s', (_name, failure, key) => {
    expect(settingsFailureText(failure)).toBe(en(key));
  });

  it('passes an unrelated message unchanged, and 401 only as a whole word', () => {
    expect(settingsFailureText(new Error('disk is full'))).toBe('disk is full');
    expect(settingsFailureText(new Error('order 14015 missing'))).toBe('order 14015 missing');
    expect(settingsFailureText(new Error('brelo_claim_session_required'))).toBe('brelo_claim_session_required');
  });
});

describe('withSettingsSessionRetry', () => {
  afterEach(() => {
    removeTransport();
    installAuthSource(null);
  });

  function signIn(refreshToken: string | undefined) {
    let access = 'old-token';
    const refreshes: BackendCommandConfig[] = [];
    installAuthSource({
      accessToken: () => access,
      refreshToken: () => refreshToken,
      userId: () => 'u1',
      refreshSession: async (config) => {
        refreshes.push(config);
        access = 'new-token';
      },
    });
    return refreshes;
  }

  const unauthorized = { marker: 'kiv_backend_command_error_v1', message: 'Unauthorized', code: 'unauthorized', status: 401, retryable: false };
  const call = (config: BackendCommandConfig) => callBackendCommand('backend_get_profile', { config });

  it('renews the session once and repeats the call with the new token when a refresh token exists', async () => {
    const refreshes = signIn('refresh');
    const fake = installFakeTransport((_cmd, args) => {
      const config = args.config as BackendCommandConfig;
      return config.authorizationToken === 'new-token' ? { id: 'u1' } : Promise.reject(unauthorized);
    });
    await expect(withSettingsSessionRetry(defaultSettings(), 'sign in', call)).resolves.toEqual({ id: 'u1' });
    expect(fake.calls).toHaveLength(2);
    expect(refreshes).toHaveLength(1);
    expect(fake.calls.every((c) => !('imageReuseEnabled' in (c.args.config as object)))).toBe(true);
  });

  it('makes one call without a refresh token, and none when signed out', async () => {
    signIn(undefined);
    const fake = installFakeTransport(() => Promise.reject(unauthorized));
    await expect(withSettingsSessionRetry(defaultSettings(), 'sign in', call)).rejects.toThrow('Unauthorized');
    expect(fake.calls).toHaveLength(1);

    installAuthSource(null);
    fake.calls.length = 0;
    await expect(withSettingsSessionRetry(defaultSettings(), 'Sign in first', call)).rejects.toThrow('Sign in first');
    expect(fake.calls).toHaveLength(0);
  });

  it('passes other failures on without renewing', async () => {
    const refreshes = signIn('refresh');
    const fake = installFakeTransport(() => Promise.reject(new Error('backend returned 503')));
    await expect(withSettingsSessionRetry(defaultSettings(), 'sign in', call)).rejects.toThrow('503');
    expect(fake.calls).toHaveLength(1);
    expect(refreshes).toHaveLength(0);
  });
});
