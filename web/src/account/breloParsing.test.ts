import { describe, expect, it } from 'vitest';
import { normaliseSession, readSession, userFromProfile } from '../stores/signInSession';
import { acceptPortalUrl, isHandoffOffered, parseBreloIdentityConfig } from './breloIdentity';
import { parseHandoffStatus, parseTransaction } from './breloTransaction';
import { SIGN_IN_SERVICE_ORIGIN } from './breloIdentity';

const NOW = Date.parse('2030-01-01T00:00:00Z');
const LATER = '2030-01-01T00:10:00Z';
const PORTAL = `${SIGN_IN_SERVICE_ORIGIN}/realms/brelo/protocol/openid-connect/auth?state=x`;

describe('BreloIdentityConfig', () => {
  it.each([
    ['no identity at all', {}, { enabled: false, configured: false, authEntryMode: 'legacy' }, false],
    ['identity not an object', { identity: 'x' }, { authEntryMode: 'legacy' }, false],
    ['truthy but not true', { identity: { brelo: { enabled: 'true', configured: 1 } } }, { enabled: false, configured: false }, false],
    ['enabled and configured default to dual', { identity: { brelo: { enabled: true, configured: true } } }, { authEntryMode: 'dual' }, true],
    ['a listed mode is trimmed and kept', { identity: { brelo: { enabled: true, configured: true, authEntryMode: ' brelo-default ' } } },
      { authEntryMode: 'brelo-default' }, true],
    ['legacy mode turns the hand-off off', { identity: { brelo: { enabled: true, configured: true, authEntryMode: 'legacy' } } },
      { authEntryMode: 'legacy' }, false],
    ['an unknown mode falls back', { identity: { brelo: { enabled: true, configured: false, authEntryMode: 'other' } } },
      { authEntryMode: 'legacy' }, false],
    ['flags', { identity: { brelo: { autoProvision: true, registrationAvailable: true } } },
      { autoProvision: true, registrationAvailable: true }, false],
  ])('%s', (_name, ready, expected, offered) => {
    const config = parseBreloIdentityConfig(ready);
    expect(config).toMatchObject(expected);
    expect(isHandoffOffered(config)).toBe(offered);
  });

  it('keeps only portal addresses on the sign-in service over https', () => {
    const config = parseBreloIdentityConfig({
      identity: { brelo: { issuer: `${SIGN_IN_SERVICE_ORIGIN}/realms/brelo`, accountUrl: 'http://id.brelo.app/realms/brelo/account' } },
    });
    expect(config.issuer).toBe(`${SIGN_IN_SERVICE_ORIGIN}/realms/brelo`);
    expect(config).not.toHaveProperty('accountUrl');
    expect(acceptPortalUrl('https://evil.example/realms/brelo')).toBeUndefined();
    expect(acceptPortalUrl(`${SIGN_IN_SERVICE_ORIGIN}.evil.example/x`)).toBeUndefined();
    expect(acceptPortalUrl('not a url')).toBeUndefined();
  });
});

describe('the start reply', () => {
  const reply = (fields: Record<string, unknown>) => ({ sessionId: 's1', authorizationUrl: PORTAL, expiresAt: LATER, ...fields });

  it.each([
    ['camel case', reply({ pollAfterMs: 1500 }), 1500],
    ['snake case', { session_id: ' s1 ', authorization_url: PORTAL, expires_at: LATER, poll_after_ms: 2000 }, 2000],
    ['an empty camel key falls to snake case', reply({ sessionId: ' ', session_id: 's1' }), 1000],
    ['10 ms is raised to 250', reply({ poll_after_ms: 10 }), 250],
    ['120,000 ms is lowered to 30,000', reply({ pollAfterMs: 120_000 }), 30_000],
    ['absent is 1,000', reply({}), 1000],
    ['not a finite number is absent', reply({ pollAfterMs: '500' }), 1000],
    ['rounded', reply({ pollAfterMs: 400.6 }), 401],
  ])('%s', (_name, body, interval) => {
    expect(parseTransaction(body, NOW)).toEqual({ sessionId: 's1', authorizationUrl: PORTAL, expiresAt: LATER, pollAfterMs: interval });
  });

  it.each([
    ['no session id', reply({ sessionId: undefined }), 'invalid_start_response'],
    ['an http authorization address', reply({ authorizationUrl: PORTAL.replace('https:', 'http:') }), 'invalid_start_response'],
    ['a foreign authorization address', reply({ authorizationUrl: 'https://example.com/auth' }), 'invalid_start_response'],
    ['an expiry that does not parse', reply({ expiresAt: 'tomorrow' }), 'invalid_expiry'],
    ['a past expiry', reply({ expiresAt: '2029-12-31T23:59:59Z' }), 'brelo_transaction_expired'],
    ['not an object', null, 'invalid_start_response'],
  ])('%s fails', (_name, body, code) => {
    expect(() => parseTransaction(body, NOW)).toThrow(expect.objectContaining({ name: 'DesktopBreloAuthError', code }));
  });
});

describe('poll statuses', () => {
  it.each([
    [{ status: 'AUTHORIZED', ticket: ' t1 ' }, { status: 'authorized', ticket: 't1' }],
    [{ status: 'weird' }, { status: 'pending' }],
    [{}, { status: 'pending' }],
    [{ status: 'pending', expires_at: LATER, poll_after_ms: 5 }, { status: 'pending', expiresAt: LATER, pollAfterMs: 250 }],
    [{ status: 'failed', error: { code: 'brelo_x', message: 'm1' }, errorCode: 'other', message: 'm2' },
      { status: 'failed', errorCode: 'brelo_x', message: 'm1' }],
    [{ status: 'failed', error_code: 'brelo_y', message: 'm2' }, { status: 'failed', errorCode: 'brelo_y', message: 'm2' }],
    [{ status: 'unlinked', error: 'not an object', errorCode: 'brelo_z' }, { status: 'unlinked', errorCode: 'brelo_z' }],
  ])('%j', (reply, expected) => {
    expect(parseHandoffStatus(reply)).toEqual(expected);
  });
});

describe('sign-in sessions', () => {
  it.each([
    ['trims and keeps only session fields',
      { accessToken: ' a ', refreshToken: 'r', tokenType: 'Bearer', sessionId: '', extra: 1, user: { kivUserId: ' u1 ', nickname: 'Nick', email: 3 } },
      { accessToken: 'a', refreshToken: 'r', tokenType: 'Bearer', user: { id: 'u1', email: null, displayName: 'Nick', avatarUrl: null, status: null } }],
    ['a user without an id is dropped', { accessToken: 'a', refreshToken: 'r', user: { email: 'x@y.z' } }, { accessToken: 'a', refreshToken: 'r' }],
    ['a blank token is missing', { accessToken: 'a', refreshToken: '  ' }, undefined],
    ['not an object', 'token', undefined],
  ])('%s', (_name, value, expected) => {
    expect(readSession(value)).toEqual(expected);
    if (!expected) expect(() => normaliseSession(value)).toThrow('The session is missing its access or refresh token.');
  });

  it('builds a profile user from id, kivUserId or userId, with its texts as sent', () => {
    expect(userFromProfile({ userId: 'u3', displayName: ' D ', email: 'e' })).toEqual({
      id: 'u3', email: 'e', displayName: ' D ', avatarUrl: null, status: null,
    });
    expect(userFromProfile({ kivUserId: 'u2', nickname: 'n' })?.displayName).toBe('n');
    expect(userFromProfile({ email: 'e' })).toBeUndefined();
  });
});
