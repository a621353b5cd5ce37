import { beforeEach, describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { resetLanguageStore } from '../texts/languageStore';
import { installStorage, memoryStorage } from '../base/storage';
import { translate } from '../texts/translate';
import { DesktopBreloAuthError, isTransientBreloError, normaliseBreloError, unmappedResult } from './breloErrors';
import { signInErrorText } from './signInErrorText';

const backend = (status: number, code: string) =>
  new KivBackendCommandError({ message: `Kiv-Server backend returned ${status} (${code}).`, code, status, retryable: status >= 500 });

describe('error normalisation', () => {
  it.each([
    ['registration disabled', backend(403, 'brelo_registration_disabled'), 'Brelo registration is not available yet.', 'brelo_registration_disabled', false],
    ['identity conflict, code in any case', new Error('BRELO_IDENTITY_CONFLICT'), 'This Brelo identity is already connected to another Kiv account.', 'brelo_identity_conflict', false],
    ['disabled user', new Error('kiv_user_disabled'), 'This Kiv account is disabled. Contact support if this is unexpected.', 'kiv_user_disabled', false],
    ['a 503', backend(503, 'service_unavailable'), 'Kiv-Server is temporarily unavailable. Try again in a moment.', 'brelo_server_unavailable', true],
    ['a 502 keeps the brelo code found', backend(502, 'brelo_upstream'), 'Kiv-Server is temporarily unavailable. Try again in a moment.', 'brelo_upstream', true],
    ['a time-out', new Error('request timed out'), 'Kiv-Server is temporarily unavailable. Try again in a moment.', 'brelo_server_unavailable', true],
    ['a failed fetch', new Error('Failed to fetch'), 'Kiv-Server is temporarily unavailable. Try again in a moment.', 'brelo_server_unavailable', true],
    ['an own error stays', new DesktopBreloAuthError('Own text.', 'own_code'), 'Own text.', 'own_code', false],
    ['anything else gets the fallback', backend(400, 'bad_request'), 'Fallback.', undefined, false],
    ['a plain text', 'brelo_session_unknown', 'Fallback.', 'brelo_session_unknown', false],
  ])('%s', (_name, error, message, code, transient) => {
    const normalised = normaliseBreloError(error, 'Fallback.');
    expect(normalised).toBeInstanceOf(DesktopBreloAuthError);
    expect(normalised.name).toBe('DesktopBreloAuthError');
    expect([normalised.message, normalised.code]).toEqual([message, code]);
    expect(isTransientBreloError(normalised)).toBe(transient);
  });

  it.each([
    ['Service is temporarily unavailable', true],
    ['upstream time out', true],
    ['status 504 from proxy', true],
    ['code 5040', false],
    ['nothing known', false],
  ])('transient: %s', (message, transient) => {
    expect(isTransientBreloError(new DesktopBreloAuthError(message))).toBe(transient);
  });
});

describe('unmapped results by code and intent', () => {
  it.each([
    ['brelo_identity_conflict', 'login', 'identity_conflict'],
    ['brelo_identity_conflict', 'register', 'identity_conflict'],
    ['brelo_email_held_by_kiv_profile', 'login', 'existing_kiv_account'],
    ['brelo_identity_unlinked', 'register', 'new_user_registration_required'],
    ['brelo_registration_disabled', 'register', 'new_user_registration_required'],
    ['brelo_identity_unlinked', 'login', 'existing_kiv_profile_unlinked'],
    ['brelo_registration_disabled', 'login', 'existing_kiv_profile_unlinked'],
    ['brelo_other', 'login', undefined],
    [undefined, 'register', undefined],
  ] as const)('%s × %s', (code, intent, reason) => {
    const result = unmappedResult(code, intent);
    expect(result?.reason).toBe(reason);
    if (result) expect(result.message).toMatch(/Kiv/);
  });
});

describe('signInErrorText', () => {
  beforeEach(() => {
    installStorage(memoryStorage({ 'kiv.desktop.language.v1': 'en' }));
    resetLanguageStore();
  });

  it.each([
    [new Error('NetworkError when attempting'), 'auth.error.network'],
    [new Error('You are offline'), 'auth.error.network'],
    [backend(403, 'brelo_registration_disabled'), 'auth.error.registrationDisabled'],
    [backend(409, 'brelo_email_held_by_kiv_profile'), 'auth.error.existingKivAccount'],
    [backend(409, 'brelo_identity_unlinked'), 'auth.error.identityUnlinked'],
    [backend(409, 'brelo_identity_conflict'), 'auth.error.identityConflict'],
    [backend(403, 'kiv_user_disabled'), 'auth.error.userDisabled'],
    [backend(500, 'internal_error'), 'auth.error.serverTemporarilyUnavailable'],
    [new Error('502 Bad Gateway'), 'auth.error.serverTemporarilyUnavailable'],
    [backend(401, 'invalid_credentials'), 'auth.error.signInFailed'],
    [new Error('Forbidden'), 'auth.error.signInFailed'],
  ])('%s', (error, key) => {
    expect(signInErrorText(error)).toBe(translate('en', key));
  });

  it('shows any other message as it is', () => {
    expect(signInErrorText(new Error('Kiv session changed during login'))).toBe('Kiv session changed during login');
  });
});
